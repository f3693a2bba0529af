"""Prints the apt commands of the release's download page (its
<pre id="apt-commands">) as a person copies them from it: the text, with
HTML's entities read.

    python3 .ci/page-commands.py index.html
"""
import html.parser
import sys


class Commands(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.text = False, ""

    def handle_starttag(self, tag, attrs):
        self.inside = self.inside or (tag == "pre" and ("id", "apt-commands") in attrs)

    def handle_endtag(self, tag):
        self.inside = self.inside and tag != "pre"

    def handle_data(self, data):
        if self.inside:
            self.text += data


page = Commands()
with open(sys.argv[1], encoding="utf-8") as file:
    page.feed(file.read())
if not page.text:
    sys.exit(f"{sys.argv[1]} has no apt commands")
print(page.text)
