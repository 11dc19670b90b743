#!/bin/sh
# Compiler launcher: ccache "$@". A precompiled header names the files it was
# made from by absolute path, and clang rejects it once those are gone, so one
# is shared only within its own build folder: its paths go into the cache key
# as they are (no base folder).
for arg; do
    case $arg in
        -emit-pch|c++-header) unset CCACHE_BASEDIR; break ;;
    esac
done
exec "$@"
