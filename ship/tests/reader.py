"""The download page as its tests read it, the machinery's and CI's alike:
its tags, links and anchors, the text of its table cells, and the text of
each <pre> that has an id, as a person copies it from the page."""

from html.parser import HTMLParser
from typing import Dict, List, Optional, Tuple


class Page(HTMLParser):
    def __init__(self, text: str) -> None:
        super().__init__(convert_charrefs=True)
        self.tags: List[str] = []
        self.links: List[str] = []
        self.ids: List[str] = []
        self.cells: List[str] = []
        self.pre: Dict[str, str] = {}
        self._pre: Optional[str] = None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag: str, attrs: List[Tuple[str, Optional[str]]]) -> None:
        self.tags.append(tag)
        values = dict(attrs)
        if values.get("id"):
            self.ids.append(str(values["id"]))
        if tag == "a" and values.get("href"):
            self.links.append(str(values["href"]))
        if tag == "pre" and values.get("id"):
            self._pre = str(values["id"])
            self.pre[self._pre] = ""

    def handle_endtag(self, tag: str) -> None:
        if tag == "pre":
            self._pre = None

    def handle_data(self, data: str) -> None:
        if self.tags and self.tags[-1] == "td":
            self.cells.append(data)
        if self._pre is not None:
            self.pre[self._pre] += data
