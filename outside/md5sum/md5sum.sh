#!/bin/sh
# Stand-in of the digest tool "md5sum.exe" of the tool folder: one argument, the file;
# prints "<32 hex digits> *<file>". The file is read through standard input, so GNU
# md5sum never escapes a name that holds a backslash.
if [ "$#" -ne 1 ]; then
    echo "md5sum.exe: exactly one file expected" >&2
    exit 2
fi
if [ ! -f "$1" ] || [ ! -r "$1" ]; then
    echo "md5sum.exe: $1: cannot read the file" >&2
    exit 1
fi
sum=$(md5sum < "$1") || exit 1
printf '%s *%s\n' "${sum%% *}" "$1"
