"""Authenticode, which Windows checks on a program and an installer: the
code-signing certificate and key that FRIDAY13_AUTHENTICODE_CERTIFICATE and
FRIDAY13_AUTHENTICODE_KEY name (PEM files; the certificate followed by its
chain up to its root, all of which each signature carries), checked before
any work; and the signing itself, in a step's environment, where the two
files are bound read-only. Each signature is dated SOURCE_DATE_EPOCH and
has no timestamp server's countersignature, so that signing is
reproducible, and each is published detached: a rebuild from the record,
made without the key, attaches the published signatures (found beside the
record) and gives the release's very bytes. No certificate or key is ever
part of the project."""

import shutil
import ssl
import tempfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from ship import run, settings
from ship.log import die, say
from ship.words import plan
from ship.words.plan import Kind

CERTIFICATE, KEY = "FRIDAY13_AUTHENTICODE_CERTIFICATE", "FRIDAY13_AUTHENTICODE_KEY"
# A detached Authenticode signature (PKCS#7, DER), as osslsigncode
# extract-signature writes it.
SIGNATURE = Kind("authenticode")
# The download page's table of the detached signatures: its name, caption
# and the header of its first column.
TABLE = ("authenticode", "The Authenticode signatures, detached", "of")
# How a release signs: with the certificate, by attaching the signatures
# published with the release it rebuilds, or not at all ("").
SIGNS, ATTACHES = "certificate", "published"
# What the steps that sign need in their environment.
PACKAGES = ("osslsigncode", "openssl")
# Where a step that signs finds the two files, in its environment.
BOUND = (("certificate.pem", "/tmp/authenticode/certificate.pem"),
         ("key.pem", "/tmp/authenticode/key.pem"))


def configured(environ: Dict[str, str]) -> Optional[Tuple[Path, Path]]:
    """The certificate and key that the settings name, checked: both or
    neither, readable, the key the certificate's, the chain complete."""
    given = [settings.value(environ, CERTIFICATE), settings.value(environ, KEY)]
    if not any(given):
        return None
    if not all(given):
        die(f"release: {CERTIFICATE if given[0] else KEY} is set, and "
            f"{KEY if given[0] else CERTIFICATE} is not: Authenticode signing needs both, "
            "the code-signing certificate and its private key (PEM files)")
    certificate, key = Path(given[0]), Path(given[1])
    try:
        ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT).load_cert_chain(certificate, key)
    except (OSError, ssl.SSLError) as error:
        die(f"release: {CERTIFICATE} ({certificate}) and {KEY} ({key}) are no PEM "
            f"certificate and its unencrypted private key: {error}")
    chained(certificate)
    return certificate, key


def chained(certificate: Path) -> None:
    """Stops unless the certificate file holds the signing certificate and
    its chain up to a root, as openssl verifies it: a self-signed
    certificate is its own root, with nothing between."""
    if shutil.which("openssl") is None:
        die(f"release: {CERTIFICATE} is set, and checking the certificate needs openssl "
            "(Debian's package openssl)")
    text = certificate.read_text(encoding="ascii", errors="replace")
    end = "-----END CERTIFICATE-----"
    parts = [part + end + "\n" for part in text.split(end)[:-1]]
    with tempfile.TemporaryDirectory() as scratch:
        root, chain, leaf = (Path(scratch) / name for name in ("root", "chain", "leaf"))
        root.write_text(parts[-1] if parts else "", encoding="ascii")
        chain.write_text("".join(parts[1:]), encoding="ascii")
        leaf.write_text(parts[0] if parts else "", encoding="ascii")
        # openssl refuses an -untrusted file without a certificate.
        between = ["-untrusted", str(chain)] if len(parts) > 2 else []
        done = run.result(["openssl", "verify", "-CAfile", str(root), *between, str(leaf)],
                          what="release", env=run.plain())
    if done.status != 0:
        die(f"release: {CERTIFICATE} ({certificate}) must hold the code-signing certificate "
            f"and then its chain up to its root, which openssl verifies:\n{done.stdout}"
            f"{done.stderr}")


def grants(facts: plan.Facts) -> Tuple[str, ...]:
    """What a step that signs is granted: the certificate, where the release
    signs with it."""
    return (plan.CERTIFICATE,) if facts.code_signing == SIGNS else ()


def mode(certificate: Optional[Tuple[Path, Path]], published: List[str],
         beside: Optional[Path]) -> str:
    """How this release signs: with the certificate that configured found;
    in a rebuild without it, by attaching the published signatures (names),
    which the record's release has beside it; else not, which it says."""
    if certificate:
        return SIGNS
    if beside and all((beside / name).is_file() for name in published):
        return ATTACHES
    if beside and any((beside / name).is_file() for name in published):
        die(f"release: of the Authenticode signatures {', '.join(published)}, only some are "
            f"beside the record in {beside}: put all of them there, or none")
    say(f"release: the Windows program and installer are not signed with Authenticode, since "
        f"{CERTIFICATE} and {KEY} are unset (set them to a code-signing certificate and its "
        "key to sign them)")
    return ""


def sign(path: Path, step: str, unsigned: Path, signed: Path) -> None:
    """signed: the program or installer unsigned, signed as the release of
    the plan at path signs, by its step: with the certificate, then its
    signature extracted to the step's signature; or with the published
    signature attached and copied there; or as it is."""
    release = plan.read(path)
    signatures = [a.name for a in release.step(step).writes if a.kind == SIGNATURE]
    if not signatures:
        shutil.copyfile(unsigned, signed)
        return
    signature = plan.stage(path) / signatures[0]
    if release.facts.code_signing == SIGNS:
        certificate, key = (bound for _, bound in BOUND)
        _run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-h", "sha256",
              "-n", "friday13", "-i", release.facts.homepage, "-time", str(release.facts.epoch),
              "-in", str(unsigned), "-out", str(signed)])
        _run(["osslsigncode", "extract-signature", "-in", str(signed), "-out", str(signature)])
        verify(signed, certificate)
        return
    published = plan.published(path) / signatures[0]
    with tempfile.TemporaryDirectory() as scratch:
        chain = Path(scratch) / "chain.pem"
        _run(["openssl", "pkcs7", "-inform", "DER", "-in", str(published), "-print_certs",
              "-out", str(chain)])
        # Checked against the chain that it carries: what it attests is that
        # the bytes are the release's, which SHA256SUMS shows.
        _run(["osslsigncode", "attach-signature", "-sigin", str(published), "-CAfile",
              str(chain), "-in", str(unsigned), "-out", str(signed)])
    shutil.copyfile(published, signature)


def verify(signed: Path, chain: str) -> None:
    """Stops unless osslsigncode verifies the signature of signed with the
    root of the chain it was signed with."""
    _run(["osslsigncode", "verify", "-CAfile", chain, "-in", str(signed)])


def _run(command: List[str]) -> None:
    run.run(command, what="authenticode", env=run.plain())
