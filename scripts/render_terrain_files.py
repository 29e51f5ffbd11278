"""render_terrain_files.py: draws a level from the files of vomesh --terrain.

Reads <stem>.terrain.json, the height grid <stem>.r16 and the colour map
<stem>.colors.png of a terrain folder, places every sample where the sidecar
says (x and z from the spacing and the first sample, y from the height
scale and offset) and paints it with the colour map, as an engine's terrain
would. Needs Debian's python3-matplotlib (with python3-numpy and
python3-pil); draws off screen.

    python3 scripts/render_terrain_files.py <terrain folder> <stem> <picture.png> [--width PIXELS]
"""
import argparse
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("stem")
    parser.add_argument("picture")
    parser.add_argument("--width", type=int, default=800)
    args = parser.parse_args()
    with open(os.path.join(args.folder, args.stem + ".terrain.json")) as f:
        meta = json.load(f)
    files = meta["files"]
    columns, rows = meta["width_in_samples"], meta["height_in_samples"]
    values = np.fromfile(os.path.join(args.folder, files["height_r16"]["name"]), "<u2").reshape(rows, columns)
    y = meta["height_offset"] + meta["height_scale"] * values.astype(np.float64)
    x0, z0 = meta["axes"]["first_sample_xz"]
    spacing = meta["sample_spacing"]
    x, z = np.meshgrid(x0 + spacing * np.arange(columns), z0 + spacing * np.arange(rows))
    # One colour a sample: the colour map at the grid's size.
    colors = Image.open(os.path.join(args.folder, files["colors_png"]["name"])).convert("RGB")
    colors = np.asarray(colors.resize((columns, rows), Image.NEAREST), dtype=np.float64) / 255

    figure = plt.figure(figsize=(args.width / 100, args.width * 0.6 / 100), dpi=100)
    axes = figure.add_subplot(projection="3d")
    # The engines' y is up: matplotlib's third axis is drawn up.
    axes.plot_surface(x, z, y, facecolors=colors, rstride=1, cstride=1, linewidth=0, antialiased=False, shade=False)
    axes.set_box_aspect((np.ptp(x), np.ptp(z), max(np.ptp(y), 0.01) * 2))
    # x, z and y up are right-handed; matplotlib's axes in that order are
    # not, so z runs the other way to show the level as the mesh does.
    axes.invert_yaxis()
    axes.set_xlabel("x")
    axes.set_ylabel("z")
    axes.set_zlabel("y")
    axes.view_init(elev=35, azim=-60)
    figure.tight_layout()
    figure.savefig(args.picture)


if __name__ == "__main__":
    main()
