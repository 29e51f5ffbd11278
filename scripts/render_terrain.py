"""render_terrain.py: draws vomesh's textured terrain as a 3D picture.

Reads heightmap.obj, the material file it names and the picture that names,
exactly as they were written, and paints every triangle of the OBJ with the
picture under its texture coordinates, taking v = 0 as the first row stored
in the picture (its top). Each triangle is cut into n x n smaller ones so
that the picture shows at a finer grain than the mesh's 16 pixels per grid
step. Needs Debian's python3-matplotlib (with python3-numpy and python3-pil);
draws off screen.

    python3 scripts/render_terrain.py <outputs folder> <picture.png>
        [--subdivide N] [--top] [--width PIXELS]

--top looks straight down (+y towards the eye) with x to the right, to set
beside level_tex.pnm: it must look like the picture itself.
"""
import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402
from mpl_toolkits.mplot3d.art3d import Poly3DCollection  # noqa: E402
from PIL import Image  # noqa: E402  (matplotlib's own dependency; reads the picture)


def ReadObj(path):
    positions, coords, faces, mtllib, material = [], [], [], None, None
    with open(path, "rb") as f:
        for raw in f:
            words = raw.decode("ascii").split()
            if not words:
                continue
            if words[0] == "v":
                positions.append([float(w) for w in words[1:4]])
            elif words[0] == "vt":
                coords.append([float(w) for w in words[1:3]])
            elif words[0] == "f":
                corners = [w.split("/") for w in words[1:]]
                faces.append([[int(c[0]) - 1, int(c[1]) - 1] for c in corners])
            elif words[0] == "mtllib":
                mtllib = words[1]
            elif words[0] == "usemtl":
                material = words[1]
    return np.array(positions), np.array(coords), np.array(faces, dtype=np.int64), mtllib, material


def DiffuseMap(path, material):
    current = None
    with open(path, "rb") as f:
        for raw in f:
            words = raw.decode("ascii").split()
            if words[:1] == ["newmtl"]:
                current = words[1]
            elif words[:1] == ["map_Kd"] and current == material:
                return words[1]
    sys.exit("render_terrain: %s gives material %s no diffuse map" % (path, material))


def ReadPpm(path):
    Image.MAX_IMAGE_PIXELS = None  # level pictures are large by nature
    with Image.open(path) as image:
        if image.format != "PPM" or image.mode != "RGB":
            sys.exit("render_terrain: %s is no 8-bit P6 picture" % path)
        return np.asarray(image)


def Subdivide(n):
    """Barycentric weights of the n x n small triangles of a triangle: an
    array (n * n, 3 corners, 3 weights)."""
    small = []
    for i in range(n):
        for j in range(n - i):
            a, b, c = (i, j), (i + 1, j), (i, j + 1)
            small.append([a, b, c])
            if i + j < n - 1:
                small.append([b, (i + 1, j + 1), c])
    weights = []
    for triangle in small:
        weights.append([[n - i - j, i, j] for i, j in triangle])
    return np.array(weights, dtype=float) / n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("output")
    parser.add_argument("--subdivide", type=int, default=3)
    parser.add_argument("--top", action="store_true")
    parser.add_argument("--width", type=int, default=1000)
    options = parser.parse_args()

    positions, coords, faces, mtllib, material = ReadObj(os.path.join(options.folder, "heightmap.obj"))
    texture_name = DiffuseMap(os.path.join(options.folder, mtllib), material)
    texture = ReadPpm(os.path.join(options.folder, texture_name))
    tex_h, tex_w = texture.shape[:2]

    corner_pos = positions[faces[:, :, 0]]  # (faces, 3, xyz)
    corner_uv = coords[faces[:, :, 1]]  # (faces, 3, uv)

    # Which way the faces are wound: the README says every normal points
    # towards -y. Report it; the shading below does not depend on it.
    normals = np.cross(corner_pos[:, 1] - corner_pos[:, 0], corner_pos[:, 2] - corner_pos[:, 0])
    down = int(np.sum(normals[:, 1] < 0))
    print("render_terrain: %d faces, %d with their normal towards -y" % (len(faces), down))

    weights = Subdivide(options.subdivide)  # (k, 3, 3)
    small_pos = np.einsum("kcw,fwd->fkcd", weights, corner_pos).reshape(-1, 3, 3)
    small_uv = np.einsum("kcw,fwd->fkcd", weights, corner_uv).reshape(-1, 3, 2)

    # The pixel under each small triangle's centre: column u x width from the
    # left, row v x height from the first stored row.
    centre_uv = small_uv.mean(axis=1)
    cols = np.clip((centre_uv[:, 0] * tex_w).astype(int), 0, tex_w - 1)
    rows = np.clip((centre_uv[:, 1] * tex_h).astype(int), 0, tex_h - 1)
    colours = texture[rows, cols].astype(float) / 255.0

    # Light from above, a little from -x and -z; whichever way a face is
    # wound, its upward normal takes the light.
    small_normals = np.cross(small_pos[:, 1] - small_pos[:, 0], small_pos[:, 2] - small_pos[:, 0])
    small_normals /= np.linalg.norm(small_normals, axis=1, keepdims=True)
    small_normals *= np.where(small_normals[:, 1:2] < 0, -1.0, 1.0)
    light = np.array([-0.4, 1.0, -0.3])
    light /= np.linalg.norm(light)
    shade = 0.45 + 0.55 * np.clip(small_normals @ light, 0.0, 1.0)
    colours = np.clip(colours * shade[:, None], 0.0, 1.0)

    # The file's (x, y, z) shown as (x, -z, y): a rotation about x that puts
    # the height on matplotlib's vertical axis without mirroring anything.
    # Seen from above, x runs right and the file's +z runs down the screen.
    shown = np.stack([small_pos[:, :, 0], -small_pos[:, :, 2], small_pos[:, :, 1]], axis=-1)

    x_span = np.ptp(positions[:, 0])
    z_span = np.ptp(positions[:, 2])
    # Seen from straight above the terrain takes about 58 % of the figure's
    # width; the figure is widened so that, cut to the terrain, the picture
    # is about as wide as asked.
    figure_width = options.width if not options.top else int(options.width / 0.58)
    figure = plt.figure(figsize=(figure_width / 100.0, figure_width / 100.0 * 0.72), dpi=100)
    axes = figure.add_subplot(projection="3d", computed_zorder=False)
    axes.add_collection3d(Poly3DCollection(shown, facecolors=colours, edgecolors=colours, linewidths=0.3))
    axes.set_xlim(positions[:, 0].min(), positions[:, 0].max())
    axes.set_ylim(-positions[:, 2].max(), -positions[:, 2].min())
    axes.set_zlim(0.0, 2.55)
    axes.set_box_aspect((x_span, z_span, 2.55))
    axes.yaxis.set_major_formatter(FuncFormatter(lambda value, _: "%g" % (-value + 0.0)))
    axes.set_xlabel("x")
    axes.set_ylabel("z")
    axes.set_zlabel("y")
    if options.top:
        axes.set_proj_type("ortho")
        axes.view_init(elev=90, azim=-90)
        axes.set_axis_off()
        figure.subplots_adjust(0, 0, 1, 1)
    else:
        axes.view_init(elev=38, azim=-68)
        figure.subplots_adjust(-0.05, -0.05, 1.02, 1.08)
    # Saved without the alpha channel, which the picture does not use: a
    # third smaller file.
    figure.canvas.draw()
    rgb = np.asarray(figure.canvas.buffer_rgba())[:, :, :3]
    if options.top:
        # Only the terrain: the rows and columns that are not all white.
        painted = np.any(rgb < 250, axis=2)
        rows_used = np.flatnonzero(painted.any(axis=1))
        cols_used = np.flatnonzero(painted.any(axis=0))
        rgb = rgb[rows_used[0]:rows_used[-1] + 1, cols_used[0]:cols_used[-1] + 1]
    Image.fromarray(rgb).save(options.output, optimize=True)
    print("render_terrain: wrote " + options.output)


if __name__ == "__main__":
    main()
