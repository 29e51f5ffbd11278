#!/usr/bin/env bash
# ImageMagick's identify reads level_tex.pnm as one PPM picture of width x 64
# by height x 64 pixels, 8 bits per sample, without a warning; convert
# decodes every pixel to the bytes stored, as it does for a raw picture of
# 8-bit samples (it reads a maximum value of 254 alike: netpbm.sh checks the
# exact value). Debian's policy refuses pictures more than 16,000 pixels
# wide or high (levels of more than 250 cells a side), so the levels given
# here stay small.
# usage: imagemagick.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool identify imagemagick
RequireTool convert imagemagick

level=$1 width=$2 height=$3
MakeOutputs "$level" "$work"
cd "$work"

report=$(identify -format '%m %w %h %z %[channels]\n' level_tex.pnm 2> identify.err) || true
Expect "identify" "PPM $((width * 64)) $((height * 64)) 8 srgb" "$report"
Expect "identify's warnings" "" "$(cat identify.err)"
raster=$((width * 64 * height * 64 * 3))
Expect "pixels as stored" "same" \
  "$(convert level_tex.pnm -depth 8 rgb:- 2>/dev/null | cmp -s - <(tail -c "$raster" level_tex.pnm) && echo same || echo differs)"
Finish
