# The level's triangles on its height grid: which grid point each of the
# file's vertices is (the file repeats a grid point in every cell that
# touches it), and the grid's edges that the triangles use. numpy only, so
# it can be used and tested outside Blender.
import numpy as np

# Grid points are 0.1 apart in x and z.
GRID_STEP = 0.1

# Triangles per block while a whole grid's corner edges are made.
CORNER_EDGE_BLOCK = 1 << 16


class GridError(Exception):
    pass


class WholeGrid:
    """A mesh of two triangles on every square of a grid, as vomesh draws a
    level: the square whose first point is a (its others b = a + 1,
    c = a + columns, d = c + 1) is the triangles a c b and b c d, in any
    order. Its edges follow from the grid's size alone, and each corner's
    edge from its triangle's square and half; both are made only when asked
    for, one at a time. The triangles keep the file's order."""

    def __init__(self, columns, rows, corners):
        self.columns, self.rows, self._corners = columns, rows, corners
        # The edges are numbered: each row's steps to the right, then every
        # step down, then each square's diagonal from b to c. A square is
        # numbered as its first point's step to the right.
        self.rights = rows * (columns - 1)
        self.downs = (rows - 1) * columns

    def edges(self):
        """The edges' two points (e, 2)."""
        c, rights, downs = self.columns, self.rights, self.downs
        squares = (self.rows - 1) * (c - 1)
        edges = np.empty((rights + downs + squares, 2), dtype=np.int32)
        right_start = edges[:rights, 0].reshape(self.rows, c - 1)
        right_start[:] = np.arange(self.rows, dtype=np.int32)[:, None] * np.int32(c)
        right_start += np.arange(c - 1, dtype=np.int32)
        np.add(edges[:rights, 0], 1, out=edges[:rights, 1])
        edges[rights:rights + downs, 0] = np.arange(downs, dtype=np.int32)
        np.add(edges[rights:rights + downs, 0], c, out=edges[rights:rights + downs, 1])
        # Each square's b and c: its first point's step right, a row short.
        diagonal_start = edges[rights + downs:, 0].reshape(self.rows - 1, c - 1)
        diagonal_start[:] = edges[:rights - (c - 1), 1].reshape(self.rows - 1, c - 1)
        np.add(diagonal_start, c - 1, out=edges[rights + downs:, 1].reshape(self.rows - 1, c - 1))
        return edges

    def corner_edges(self):
        """Each corner's edge (t * 3), to the next corner of its triangle:
        a c b goes down from a, along the diagonal, back along a's step
        right; b c d along the diagonal, along c's step right (a row
        further), down from b. Made a block of triangles at a time, so that
        the working arrays stay small beside the result."""
        c = np.int32(self.columns)
        edges = np.empty((len(self._corners), 3), dtype=np.int32)
        for start in range(0, len(edges), CORNER_EDGE_BLOCK):
            corners = self._corners[start:start + CORNER_EDGE_BLOCK]
            first, second = _square_and_half(corners, self.columns)
            second = second.astype(bool)
            square = first - first // c
            down = first + np.int32(self.rights)
            diagonal = square + np.int32(self.rights + self.downs)
            block = edges[start:start + len(corners)]
            block[:, 0] = np.where(second, diagonal, down)
            block[:, 1] = np.where(second, square + (c - 1), diagonal)
            block[:, 2] = np.where(second, down + 1, square)
        return edges.ravel()


def _square_and_half(corners, columns):
    """Each triangle's square, as the square's first point a, and which of
    its two triangles it would be (0 for a c b, 1 for b c d): both have c
    as their second corner, and the first starts at a, the second at b (1
    past a). Only whole_grid's check tells whether they are."""
    first = corners[:, 1] - np.int32(columns)
    return first, corners[:, 0] - first


def whole_grid(corners, columns, rows):
    """The WholeGrid of triangles whose corners (t, 3) are grid points, if
    they are exactly its triangles in some order; None otherwise."""
    squares = (columns - 1) * (rows - 1)
    if squares <= 0 or len(corners) != 2 * squares:
        return None
    # The first triangle ends at b (1 past a), the second at d (columns + 1
    # past a).
    first, second = _square_and_half(corners, columns)
    if not ((second.view(np.uint32) <= 1).all() and
            np.array_equal(corners[:, 2] - first, second * np.int32(columns) + 1)):
        return None
    if first.min() < 0 or first.max() >= (rows - 1) * columns:
        return None
    # Each triangle's slot among two per grid point of every row but the
    # last; as many triangles as squares' slots, so a square on a row's last
    # point (no square) or one slot taken twice leaves a slot empty.
    taken = np.zeros((rows - 1, columns, 2), dtype=bool)
    taken.ravel()[first * 2 + second] = True
    del first, second
    if not taken[:, :-1, :].all():
        return None
    return WholeGrid(columns, rows, corners)


def grid_indices(positions):
    """Each vertex's grid point, numbered row by row (z, then x: the order of
    heightmap.obj), and the grid's columns and rows."""
    x, z = positions[:, 0], positions[:, 2]
    low = np.array([x.min(), z.min()])
    high = np.array([x.max(), z.max()])
    columns, rows = (np.rint((high - low) / GRID_STEP).astype(np.int64) + 1)
    if columns * rows * 4 >= 2**31:
        raise GridError("the level's grid of %d x %d points is too large" % (columns, rows))
    index = _steps(z, low[1])
    index *= np.int32(columns)
    index += _steps(x, low[0])
    return index, int(columns), int(rows)


def _steps(values, low):
    """The whole grid steps from low to each value (int32), worked out in
    one array."""
    steps = np.subtract(values, low)
    np.divide(steps, GRID_STEP, out=steps)
    np.rint(steps, out=steps)
    return steps.astype(np.int32)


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
