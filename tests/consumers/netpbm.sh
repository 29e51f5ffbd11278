#!/usr/bin/env bash
# netpbm reads level_tex.pnm as one raw (P6) PPM picture of width x 64 by
# height x 64 pixels with maximum value 255, every row present and nothing
# after the last one.
# usage: netpbm.sh <level> <width in cells> <height in cells>  (level: see lib.sh)
source "$(dirname "$0")/lib.sh"
RequireTool pamfile netpbm
RequireTool pnmfile netpbm
RequireTool pamvalidate netpbm

level=$1 width=$2 height=$3
MakeOutputs "$level" "$work"
cd "$work"
w=$((width * 64)) h=$((height * 64))

Expect "pamfile -machine" "level_tex.pnm: PPM RAW $w $h 3 255 RGB" "$(pamfile -machine level_tex.pnm)"
Expect "pnmfile -allimages" "level_tex.pnm:	Image 0:	PPM raw, $w by $h  maxval 255" \
  "$(pnmfile -allimages level_tex.pnm)"
# pamvalidate reads every row of every picture in the stream: a short raster
# or bytes after it fail here.
Expect "pamvalidate" "ok" "$(pamvalidate < level_tex.pnm > /dev/null 2>&1 && echo ok || echo failed)"
Finish
