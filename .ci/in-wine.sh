#!/bin/sh
# Run by the CI's Windows checks (.ci/tests/test_windows.py) in the Windows
# target's build environment (python3 -m ship run windows): the installer
# under wine, in a wine prefix of its own, as a user installs it.
#
#     in-wine.sh MSI NEXT CODE NEXT_CODE OUT
#
# Installs MSI, whose product code is CODE; checks its files in Program
# Files\friday13 and that folder on the system's PATH; runs friday13 by
# name from a folder without it, its output in OUT/report.txt; installs
# NEXT, of a later version (NEXT_CODE), which must replace it and leave its
# own entry alone in Apps and Features; then removes it, which must take
# the files and the PATH entry away. Each check says what it saw.
set -eu
msi=$1 next=$2 code=$3 next_code=$4 out=$(cd "$5" && pwd)
export WINEPREFIX=/tmp/wine WINEDEBUG=-all
folder="$WINEPREFIX/drive_c/Program Files/friday13"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
fail() { echo "in-wine: $*" >&2; wineserver -k || true; exit 1; }
path_has_folder() { wine reg query "$environment" /v PATH | grep -qiF 'C:\Program Files\friday13'; }

wineboot --init >/dev/null 2>&1
wine msiexec /i "$msi" /qn || fail "msiexec /i $msi failed: $?"
for file in friday13.exe LICENSE NOTICES.txt; do
    [ -f "$folder/$file" ] || fail "the installer put no $file into $folder"
done
path_has_folder || fail "the machine's PATH lacks the folder: $(wine reg query "$environment" /v PATH)"
mkdir -p /tmp/elsewhere
# cmd looks in the current folder first: there is no program there.
(cd /tmp/elsewhere && wine cmd /c friday13 >"$out/report.txt") ||
    fail "friday13, run by name from the PATH, failed"

wine msiexec /i "$next" /qn || fail "msiexec /i $next (the next version) failed: $?"
wine reg query "$uninstall\\$next_code" >/dev/null || fail "Apps and Features lacks $next_code"
! wine reg query "$uninstall\\$code" >/dev/null 2>&1 ||
    fail "the next version left the earlier one, $code, in Apps and Features"

wine msiexec /x "$next" /qn || fail "msiexec /x $next failed: $?"
[ ! -e "$folder/friday13.exe" ] || fail "removing left $folder/friday13.exe"
! path_has_folder || fail "removing left the folder on the PATH"
! wine reg query "$uninstall\\$next_code" >/dev/null 2>&1 ||
    fail "removing left $next_code in Apps and Features"
wineserver -k || true
echo "in-wine: installed, run from the PATH, upgraded and removed"
