# The level's triangles on its height grid: which grid point each of the
# file's vertices is (the file repeats a grid point in every cell that
# touches it), and the grid's edges that the triangles use. numpy only, so
# it can be used and tested outside Blender.
import numpy as np

# Grid points are 0.1 apart in x and z.
GRID_STEP = 0.1


class GridError(Exception):
    pass


def grid_indices(positions):
    """Each vertex's grid point, numbered row by row (z, then x: the order of
    heightmap.obj), and the grid's columns and rows."""
    low = positions[:, [0, 2]].min(axis=0)
    high = positions[:, [0, 2]].max(axis=0)
    columns, rows = (np.rint((high - low) / GRID_STEP).astype(np.int64) + 1)
    if columns * rows * 4 >= 2**31:
        raise GridError("the level's grid of %d x %d points is too large" % (columns, rows))
    column = np.rint((positions[:, 0] - low[0]) / GRID_STEP).astype(np.int32)
    row = np.rint((positions[:, 2] - low[1]) / GRID_STEP).astype(np.int32)
    return row * np.int32(columns) + column, int(columns), int(rows)


def grid_edges(corners, columns):
    """The edges of triangles whose corners (t, 3) are grid points. Every
    triangle side joins two neighbouring grid points, so an edge is its lower
    point and one of four steps (right, down, down-right, down-left): the
    edges are numbered through a table over those, without sorting. Returns
    the edges' two grid points (e, 2) and each corner's edge (t * 3), the
    edge from the corner to the next corner of its triangle."""
    steps = np.array([1, columns, columns + 1, columns - 1], dtype=np.int32)
    # Each side's lower and upper point, side by side with the corners: the
    # side from corner j to corner j + 1 (the last back to the first).
    low = np.empty_like(corners)
    step = np.empty_like(corners)
    for side in range(3):
        start, end = corners[:, side], corners[:, (side + 1) % 3]
        np.minimum(start, end, out=low[:, side])
        np.maximum(start, end, out=step[:, side])
    low = low.ravel()
    step = step.ravel()
    step -= low
    # Neighbours: the next point of the same row, or a point of the next row
    # at most one column away; a step to the right or down-right must not
    # start in the last column, one down-left not in the first (it would
    # wrap round to the row's end). A step's kind is read from a table over
    # the step sizes (any larger step is clipped onto the table's last
    # entry, no neighbour). With two columns a step of 1 is both "right"
    # (from the first column) and "down-left" (from the last): the last of
    # the steps written into the table wins, and gives the same edge.
    kind_of_step = np.full(columns + 3, -1, dtype=np.int32)
    for number, size in enumerate(steps):
        kind_of_step[size] = number
    np.minimum(step, columns + 2, out=step)
    kind = kind_of_step[step]
    del step
    column = low % columns
    wrapping = np.where(kind == 3, column == 0, (kind != 1) & (column == columns - 1))
    if columns == 2:
        wrapping &= kind != 3
    if (kind < 0).any() or wrapping.any():
        raise GridError("a triangle side joins grid points that are not neighbours")
    del column, wrapping
    keys = low * 4 + kind
    del low, kind
    base = int(keys.min()) if len(keys) else 0
    keys -= base
    used = np.zeros(int(keys.max()) + 1 if len(keys) else 0, dtype=bool)
    used[keys] = True
    edge_keys = np.flatnonzero(used).astype(np.int32) + base
    numbers = np.cumsum(used, dtype=np.int32)
    numbers -= 1
    corner_edges = numbers[keys]
    del numbers, used, keys
    first = edge_keys // 4
    edges = np.stack([first, first + steps[edge_keys % 4]], axis=1)
    return edges, corner_edges
