#!/usr/bin/env python3
"""Reads back every file of vomesh's terrain export and checks it against
the level's own files and the classic outputs of the same level.

usage: check_terrain_files.py LEVEL_DIR CLASSIC_DIR TERRAIN_DIR FULL_DIR
  LEVEL_DIR    level.hmp and level.texmap of the level
  CLASSIC_DIR  heightmap.obj and level_tex.pnm of the classic run
  TERRAIN_DIR  the --terrain export at the default colour map
  FULL_DIR     the --terrain export with --terrain-colors 64

Prints one line per failed check and ends with status 1 when any failed.
"""
import json
import os
import sys

import numpy as np
from PIL import Image

UNITY_SIDES = [2 ** n + 1 for n in range(5, 13)]  # 33 .. 4097
UNREAL_SIDES = [127, 253, 505, 1009, 2017, 4033, 8129]

failures = []
# The pictures of large levels are larger than Pillow's guard against
# decompression bombs; these are vomesh's own.
Image.MAX_IMAGE_PIXELS = None


def check(what, ok, detail=''):
    if not ok:
        failures.append(what + (': ' + detail if detail else ''))


def read_png(path):
    with Image.open(path) as image:
        image.load()
        return image.mode, np.array(image)


def read_level(level_dir):
    """The level's cells as tile numbers, its tiles' samples and texture
    references, and its texture index map, read from its own files."""
    with open(os.path.join(level_dir, 'level.hmp'), 'rb') as f:
        data = f.read()
    tile_count = int.from_bytes(data[24:26], 'little')
    tile_offset = int.from_bytes(data[28:32], 'little', signed=True)
    width = int.from_bytes(data[36:38], 'little')
    height = int.from_bytes(data[38:40], 'little')
    cells = np.frombuffer(data, '<u2', width * height, 40).reshape(height, width)
    tiles = np.frombuffer(data, np.uint8, 30 * tile_count, tile_offset).reshape(tile_count, 30)
    references = tiles[:, 0].astype(np.int64) | (tiles[:, 1].astype(np.int64) << 8)
    samples = tiles[:, 5:30].view(np.int8).reshape(tile_count, 5, 5)
    texmap = np.fromfile(os.path.join(level_dir, 'level.texmap'), '<i4')
    texmap = texmap[:len(texmap) - 1]  # the last whole entry is not part of the map
    return width, height, cells, references, samples, texmap


def read_obj_vertices(path):
    xs, ys, zs = [], [], []
    with open(path) as f:
        for line in f:
            if line.startswith('v '):
                _, x, y, z = line.split()
                xs.append(float(x))
                ys.append(float(y))
                zs.append(float(z))
    return np.array(xs), np.array(ys), np.array(zs)


def check_padded(name, grid, copy, sides, read):
    if copy['name'] is None:
        check(name + ' skipped only for a grid above the largest size',
              max(grid.shape) > sides[-1], copy.get('skipped', ''))
        return
    padded = read(copy['name'])
    side = copy['width']
    check(name + ' square', padded.shape == (side, side), str(padded.shape))
    check(name + ' size in the engine\'s list', side in sides, str(side))
    check(name + ' the smallest size that holds the grid',
          side == min(s for s in sides if s >= max(grid.shape)), str(side))
    rows, columns = grid.shape
    check(name + ' padding stated', copy['padding_columns'] == side - columns
          and copy['padding_rows'] == side - rows)
    check(name + ' holds the grid', np.array_equal(padded[:rows, :columns], grid))
    check(name + ' columns repeat the last column',
          np.array_equal(padded[:rows, columns:], np.repeat(grid[:, -1:], side - columns, 1)))
    check(name + ' rows repeat the last row',
          np.array_equal(padded[rows:, :], np.repeat(padded[rows - 1:rows, :], side - rows, 0)))


def main(level_dir, classic_dir, terrain_dir, full_dir):
    width, height, cells, references, samples, texmap = read_level(level_dir)
    with open(os.path.join(terrain_dir, 'level.terrain.json')) as f:
        meta = json.load(f)
    files = meta['files']
    columns, rows = 4 * width, 4 * height
    check('sizes in cells', (meta['width_in_cells'], meta['height_in_cells']) == (width, height))
    check('sizes in samples', (meta['width_in_samples'], meta['height_in_samples']) == (columns, rows))
    check('sample spacing', meta['sample_spacing'] == 0.1)

    def path(name):
        return os.path.join(terrain_dir, name)

    # The raw grid: every sample through the scale and offset is its OBJ
    # vertex's y, to the OBJ's six decimals, and lies at the vertex's x, z.
    raw = np.fromfile(path(files['height_r16']['name']), '<u2')
    check('.r16 size', raw.size == columns * rows, str(raw.size))
    grid = raw.reshape(rows, columns)
    xs, ys, zs = read_obj_vertices(os.path.join(classic_dir, 'heightmap.obj'))
    heights = meta['height_offset'] + meta['height_scale'] * grid.astype(np.float64).ravel()
    check('heights equal the OBJ\'s y to 6 decimals',
          np.array_equal(np.round(heights, 6), ys), 'largest difference %g' % np.abs(heights - ys).max())
    x0, z0 = meta['axes']['first_sample_xz']
    c = np.tile(np.arange(columns), rows)
    r = np.repeat(np.arange(rows), columns)
    check('columns along x', np.allclose(x0 + 0.1 * c, xs, atol=5e-7))
    check('rows along z', np.allclose(z0 + 0.1 * r, zs, atol=5e-7))

    # Byte order and value mapping from the level's own samples: sample
    # (r, c) lies in cell (c div 4, height - 1 - r div 4), sample row
    # 4 - r mod 4, and its value is 257 x (127 - sample), least significant
    # byte first.
    raw_bytes = open(path(files['height_r16']['name']), 'rb').read()
    for r_, c_ in [(0, 0), (min(5, rows - 1), min(6, columns - 1)), (rows - 1, columns - 1)]:
        tile = cells[height - 1 - r_ // 4, c_ // 4]
        value = 257 * (127 - int(samples[tile, 4 - r_ % 4, c_ % 4]))
        offset = 2 * (r_ * columns + c_)
        check('bytes of sample (%d, %d) at offset %d' % (r_, c_, offset),
              raw_bytes[offset:offset + 2] == bytes([value & 0xFF, value >> 8]),
              raw_bytes[offset:offset + 2].hex() + ' for ' + str(value))

    mode, png = read_png(path(files['height_png']['name']))
    check('height PNG 16-bit grayscale', mode.startswith('I'), mode)
    check('height PNG is the grid', np.array_equal(png, grid))

    check_padded('Unity copy', grid, files['unity_r16'], UNITY_SIDES,
                 lambda name: np.fromfile(path(name), '<u2').reshape(files['unity_r16']['width'], -1))
    check_padded('Unreal copy', grid, files['unreal_png'], UNREAL_SIDES, lambda name: read_png(path(name))[1])

    # The cell map: the texture number each cell's tile picks through the
    # map (a reference past its end picks entry 0), the last cell row first.
    mode, cell_map = read_png(path(files['cells_png']['name']))
    check('cell map 16-bit grayscale', mode.startswith('I'), mode)
    entries = references[cells[::-1]]
    entries[entries >= len(texmap)] = 0
    check('cell map is the cells\' texture numbers', np.array_equal(cell_map, texmap[entries]))
    check('textures list', meta['textures'] == sorted(set(cell_map.ravel().tolist())))

    # The colour maps: at 64 pixels a cell, level_tex.pnm itself; at the
    # default, each pixel the rounded mean of its block of it.
    picture = np.array(Image.open(os.path.join(classic_dir, 'level_tex.pnm')).convert('RGB'))
    with open(os.path.join(full_dir, 'level.terrain.json')) as f:
        full_meta = json.load(f)
    _, full = read_png(os.path.join(full_dir, full_meta['files']['colors_png']['name']))
    check('colors.png at 64 is level_tex.pnm', np.array_equal(full, picture))
    n = meta['files']['colors_png']['width'] // width
    _, colors = read_png(path(files['colors_png']['name']))
    block = 64 // n
    sums = picture.reshape(height * n, block, width * n, block, 3).sum(axis=(1, 3), dtype=np.uint32)
    area = block * block
    check('colors.png at %d is the picture box-filtered' % n,
          np.array_equal(colors, (sums + area // 2) // area))

    for failure in failures:
        print('FAIL ' + failure)
    if failures:
        return 1
    print('all terrain checks passed')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
