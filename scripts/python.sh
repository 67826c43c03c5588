#!/usr/bin/env bash
# Prints the interpreter to build and test with: 3.12 where present, else the newest python3 >= 3.11.
for c in python3.12 /root/.pyenv/versions/3.12*/bin/python3.12 /usr/bin/python3.12 /usr/local/bin/python3.12; do
  if command -v "$c" >/dev/null 2>&1 && "$c" -c 'import sys' >/dev/null 2>&1; then command -v "$c"; exit 0; fi
done
best=""; bestv=0
for c in python3.13 python3.11 python3 /root/.pyenv/versions/3.1[1-9]*/bin/python3 /usr/bin/python3; do
  command -v "$c" >/dev/null 2>&1 || continue
  v=$("$c" -c 'import sys;print(sys.version_info[0]*100+sys.version_info[1])' 2>/dev/null) || continue
  if [ "$v" -ge 311 ] && [ "$v" -gt "$bestv" ]; then best=$(command -v "$c"); bestv=$v; fi
done
[ -n "$best" ] || { echo "no python3 >= 3.11 found" >&2; exit 1; }
echo "$best"
