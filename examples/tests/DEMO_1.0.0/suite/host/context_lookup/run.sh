#!/bin/sh
# Reads config.testPath from the run context; passes when it names a folder.
. ../../lib/vetra_api.sh
path=$(vetra_context config.testPath | tr -d '"')
if [ -d "$path" ]; then
  echo "test path is $path"
  vetra_pass
else
  vetra_fail "config.testPath is not a folder: $path"
fi
