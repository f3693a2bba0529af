"""Who the checks act as: the release's throwaway signing key and
code-signing certificate, and ordinary users made for the run."""

import pwd
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Sequence

from processes import environ, run
from ship.environments.machine import IDS, free_range


@dataclass(frozen=True)
class Key:
    """The release's throwaway signing key, in a keyring of its own, with
    its secret part exported for the other users of the run."""
    home: Path
    name: str
    public: Path
    secret: Path

    def env(self) -> Dict[str, str]:
        return environ(GNUPGHOME=str(self.home), FRIDAY13_SIGNING_KEY=self.name)


def make_key(work: Path) -> Key:
    home = work / "gnupg"
    home.mkdir(mode=0o700)
    made = Key(home, "friday13 CI", work / "public.gpg", work / "secret.asc")
    env = made.env()
    run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
         "friday13 CI <ci@friday13.invalid>", "ed25519", "sign", "never"], env=env)
    made.public.write_bytes(subprocess.run(["gpg", "--batch", "--export", made.name], env=env,
                                           stdout=subprocess.PIPE, check=True).stdout)
    made.secret.write_bytes(subprocess.run(
        ["gpg", "--batch", "--armor", "--export-secret-keys", made.name], env=env,
        stdout=subprocess.PIPE, check=True).stdout)
    return made


@dataclass(frozen=True)
class Certificate:
    """The release's throwaway code-signing certificate, issued by a CA of
    the run's own: the certificate with its chain, its key, and the CA's
    certificate, which a check trusts."""
    chain: Path
    key: Path
    authority: Path

    def env(self) -> Dict[str, str]:
        return {"FRIDAY13_AUTHENTICODE_CERTIFICATE": str(self.chain),
                "FRIDAY13_AUTHENTICODE_KEY": str(self.key)}


def make_certificate(work: Path) -> Certificate:
    """A CA and a code-signing certificate that it issued."""
    where = work / "authenticode"
    where.mkdir()
    made = Certificate(where / "chain.pem", where / "key.pem", where / "ca.pem")
    (where / "extensions").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,"
                                      "digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl = ["openssl", "req", "-newkey", "rsa:2048", "-nodes"]
    run([*openssl, "-x509", "-days", "7300", "-keyout", str(where / "ca.key"), "-out",
         str(made.authority), "-subj", "/CN=friday13 CI CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
    run([*openssl, "-keyout", str(made.key), "-out", str(where / "request"), "-subj",
         "/CN=friday13 CI code signing"])
    run(["openssl", "x509", "-req", "-in", str(where / "request"), "-CA", str(made.authority),
         "-CAkey", str(where / "ca.key"), "-set_serial", "1", "-days", "7300", "-extfile",
         str(where / "extensions"), "-out", str(where / "certificate.pem")])
    made.chain.write_bytes((where / "certificate.pem").read_bytes()
                           + made.authority.read_bytes())
    return made


@dataclass
class User:
    name: str
    home: Path

    def command(self, directory: Path, command: Sequence[str], **variables: str) -> List[str]:
        """The command as this user, in directory, under umask 077, with only
        the variables named."""
        settings = [f"HOME={self.home}", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"]
        settings += [f"{name}={value}" for name, value in variables.items()]
        return ["runuser", "-u", self.name, "--", "env", "-i", "-C", str(directory), *settings,
                "bash", "-c", 'umask 077 && exec "$@"', "as_user", *command]


# Users are made by checks side by side, and each making rewrites
# /etc/subuid and /etc/subgid: one at a time.
MAKING = threading.Lock()


def make_user(name: str, subordinate: bool) -> User:
    """An ordinary user, with a range of subordinate ids that no other user
    has, or none."""
    with MAKING:
        run(["useradd", "--create-home", "--shell", "/bin/bash", name])
        for kind in ("uid", "gid"):
            path = Path(f"/etc/sub{kind}")
            lines = path.read_text().splitlines() if path.exists() else []
            path.write_text("".join(f"{line}\n" for line in lines
                                    if not line.startswith(f"{name}:")))
        if subordinate:
            start = free_range(Path("/etc"))
            ids = f"{start}-{start + IDS - 1}"
            run(["usermod", "--add-subuids", ids, "--add-subgids", ids, name])
    return User(name, Path(pwd.getpwnam(name).pw_dir))


def remove_users(names: List[str]) -> None:
    """Removes the users, each with every process it started (gpg's agent
    outlives its command), which userdel would refuse it for."""
    for name in reversed(names):
        subprocess.run(["pkill", "-KILL", "-u", name], check=False)
        while subprocess.run(["pgrep", "-u", name], stdout=subprocess.DEVNULL,
                             check=False).returncode == 0:
            time.sleep(0.1)
        subprocess.run(["userdel", "--remove", name], stderr=subprocess.DEVNULL, check=False)
