# The add-on's modules that need no Blender (grid_mesh, glb_level,
# converter), tested with plain python3 and Debian's numpy:
#
#   python3 -m unittest discover -s tests/blender -p numpy_modules_test.py
import json
import os
import stat
import struct
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "blender", "vomesh_import"))
import converter  # noqa: E402 (from the add-on's folder, without its Blender entry point)
import glb_level  # noqa: E402
import grid_mesh  # noqa: E402


class GridMeshTest(unittest.TestCase):
    """The grid numbering and edge table on small literal grids."""

    def test_grid_points_numbered_row_by_row(self):
        # Three columns, two rows of grid points, 0.1 apart; x and z not in
        # grid order, and one point repeated as the file repeats border points.
        places = np.array([[0.1, 2.0, -0.1], [-0.1, 1.0, -0.1], [0.0, 1.5, 0.0], [0.1, 2.0, -0.1],
                           [0.1, 0.5, 0.0]], dtype=np.float32)
        index, columns, rows = grid_mesh.grid_indices(places)
        self.assertEqual(index.tolist(), [2, 0, 4, 2, 5])
        self.assertEqual((columns, rows), (3, 2))

    def test_each_edge_once_and_each_corner_its_edge(self):
        # Two quads of a 3 x 2 grid, split down-right and down-left.
        corners = np.array([[0, 1, 4], [0, 4, 3], [1, 2, 4], [2, 5, 4]], dtype=np.int32)
        edges, corner_edges = grid_mesh.grid_edges(corners, 3)
        self.assertEqual(sorted(map(tuple, np.sort(edges, axis=1).tolist())),
                         [(0, 1), (0, 3), (0, 4), (1, 2), (1, 4), (2, 4), (2, 5), (3, 4), (4, 5)])
        sides = np.sort(np.stack([corners.ravel(), np.roll(corners, -1, axis=1).ravel()], axis=1), axis=1)
        self.assertTrue((np.sort(edges[corner_edges], axis=1) == sides).all())

    # A 3 x 3 grid's four squares as vomesh draws them (a c b, b c d), the
    # file's triangles in another order.
    WHOLE_GRID = [[4, 7, 5], [0, 3, 1], [5, 7, 8], [1, 3, 4], [1, 4, 2], [3, 6, 4], [2, 4, 5], [4, 6, 7]]

    def test_whole_grid_edges_from_its_size(self):
        # The 3 x 3 grid, and a 4 x 2 one (columns and rows not mixed up).
        wide = [[2, 6, 3], [0, 4, 1], [3, 6, 7], [1, 5, 2], [1, 4, 5], [2, 5, 6]]
        for triangles, columns, rows, edge_count in ((self.WHOLE_GRID, 3, 3, 16), (wide, 4, 2, 13)):
            # Blocks of 4 triangles: the corner edges are made over a block's end.
            with self.subTest(columns=columns, rows=rows), mock.patch.object(grid_mesh, "CORNER_EDGE_BLOCK", 4):
                corners = np.array(triangles, dtype=np.int32)
                grid = grid_mesh.whole_grid(corners, columns, rows)
                edges, corner_edges = grid.edges(), grid.corner_edges()
                # Steps right, down and diagonals, each once; every corner's
                # edge joins it to the next corner of its triangle, in the
                # file's order; the same edges as the edge table gives.
                self.assertEqual(len(edges), edge_count)
                self.assertEqual(len({tuple(sorted(edge)) for edge in edges.tolist()}), edge_count)
                sides = np.sort(np.stack([corners.ravel(), np.roll(corners, -1, axis=1).ravel()], axis=1), axis=1)
                self.assertEqual(np.sort(edges[corner_edges], axis=1).tolist(), sides.tolist())
                table_edges, _ = grid_mesh.grid_edges(corners, columns)
                self.assertEqual(sorted(map(tuple, np.sort(edges, axis=1).tolist())),
                                 sorted(map(tuple, np.sort(table_edges, axis=1).tolist())))

    def test_what_is_not_the_whole_grid(self):
        cases = {
            "a triangle missing": self.WHOLE_GRID[1:],
            "a square drawn twice": self.WHOLE_GRID[:2] + [[4, 7, 5], [5, 7, 8]] + self.WHOLE_GRID[4:],
            "the other diagonal": [[0, 3, 4], [0, 4, 1]] + self.WHOLE_GRID[2:6] + [[2, 4, 5], [4, 6, 7]],
            "corners turned": [[7, 5, 4]] + self.WHOLE_GRID[1:],
            "a square past the row's end": [[2, 5, 3], [3, 5, 6]] + self.WHOLE_GRID[2:],
        }
        for name, corners in cases.items():
            with self.subTest(name):
                self.assertIsNone(grid_mesh.whole_grid(np.array(corners, dtype=np.int32), 3, 3))

    def test_sides_that_are_no_grid_step_refused(self):
        for bad in ([[0, 2, 4]], [[2, 3, 5]]):  # two columns long; across the row's end
            with self.subTest(bad=bad), self.assertRaises(grid_mesh.GridError):
                grid_mesh.grid_edges(np.array(bad, dtype=np.int32), 3)


def Glb(document, binary=None):
    """A GLB file's bytes from its JSON and an optional binary chunk."""
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    chunks = struct.pack("<II", len(text), glb_level.CHUNK_JSON) + text
    if binary is not None:
        chunks += struct.pack("<II", len(binary), glb_level.CHUNK_BIN) + binary
    return struct.pack("<III", glb_level.GLB_MAGIC, 2, 12 + len(chunks)) + chunks


def LevelGlb(primitives):
    """A GLB of one chunk node per primitive, each given as its positions
    (v, 3) and its 16-bit vertex numbers (t, 3); texture coordinates zero."""
    binary, views, accessors, nodes, meshes = b"", [], [], [{"children": []}], []
    for number, (positions, indices) in enumerate(primitives):
        first = len(accessors)
        for array, component, kind in ((positions.astype(np.float32), 5126, "VEC3"),
                                       (np.zeros((len(positions), 2), np.float32), 5126, "VEC2"),
                                       (indices.astype(np.uint16).ravel(), 5123, "SCALAR")):
            data = array.tobytes()
            views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)})
            accessors.append({"bufferView": len(views) - 1, "componentType": component, "count": len(array),
                              "type": kind})
            binary += data + b"\0" * (-len(data) % 4)
        meshes.append({"primitives": [{"attributes": {"POSITION": first, "TEXCOORD_0": first + 1},
                                       "indices": first + 2}]})
        nodes[0]["children"].append(len(nodes))
        nodes.append({"name": "chunk %d" % number, "mesh": number})
    document = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(binary)}], "bufferViews": views,
                "accessors": accessors, "nodes": nodes, "meshes": meshes}
    return Glb(document, binary)


class GlbLevelTest(unittest.TestCase):
    def test_primitives_joined(self):
        # The second chunk's 16-bit vertex numbers are moved past the first
        # chunk's 65535 vertices, beyond what 16 bits hold.
        first = (np.zeros((65535, 3)), np.array([[0, 2, 1]]))
        second = (np.ones((3, 3)), np.array([[0, 1, 2], [2, 1, 0]]))
        level = glb_level.load_level_mesh(LevelGlb([first, second]))
        self.assertEqual(level.triangles.tolist(), [[0, 2, 1], [65535, 65536, 65537], [65537, 65536, 65535]])
        self.assertEqual([level.chunk_triangles(chunk) for chunk in (0, 1, 2)],
                         [slice(0, 1), slice(1, 3), slice(0, 0)])
        self.assertEqual(level.chunk_names, ["chunk 0", "chunk 1"])
        self.assertEqual(level.positions.shape, (65538, 3))

    def test_a_level_of_no_cells(self):
        # What vomesh writes for a level of 0 x 0 cells: no buffers, no
        # binary chunk.
        document = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{}]}
        with self.assertRaisesRegex(glb_level.EmptyLevelError, "the level has no cells"):
            glb_level.load_level_mesh(Glb(document))

    def test_buffers_without_binary_chunk_refused(self):
        with self.assertRaisesRegex(glb_level.GlbError, "lacks its binary chunk"):
            glb_level.load_level_mesh(Glb({"buffers": [{"byteLength": 4}]}))


class ConverterTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def Heightmap(self, width, height):
        path = os.path.join(self.folder.name, "level.hmp")
        with open(path, "wb") as file:
            file.write(bytes(36) + struct.pack("<HH", width, height))
        return path

    def test_level_size(self):
        with mock.patch.dict(os.environ, {converter.MEMORY_SETTING: "100"}):
            converter.check_level_size(self.Heightmap(100, 100))  # about 78 MB
            with self.assertRaisesRegex(converter.ConversionError,
                                        r"level.hmp: a level of 200 x 100 cells needs about 156 MB of memory to "
                                        r"import, but 100 MB are available"):
                converter.check_level_size(self.Heightmap(200, 100))
            with self.assertRaisesRegex(converter.ConversionError, "level.hmp: the level has no cells"):
                converter.check_level_size(self.Heightmap(0, 5))

    def test_available_memory_from_the_machine(self):
        with mock.patch.dict(os.environ, {converter.MEMORY_SETTING: ""}):
            self.assertGreater(converter.available_memory(), 0)

    def test_conversion_maps_the_file_and_leaves_nothing(self):
        """The reader sees the file's bytes; whatever it returns or raises
        (while holding views of the map), and whatever the caller raises
        while vomesh runs, the temporary folder is gone after the with."""
        program = os.path.join(self.folder.name, "fake-vomesh")
        with open(program, "w") as file:
            file.write('#!/bin/sh\nprintf "$FAKE_GLB" > "$2"\n')  # vomesh --glb FILE -- ...
        os.chmod(program, 0o755)
        scratch = os.path.join(self.folder.name, "tmp")
        os.mkdir(scratch)

        def Failing(data):
            view = np.frombuffer(data, dtype=np.uint8)  # noqa: F841 (held by the traceback)
            raise glb_level.GlbError("not a binary glTF 2.0 file")

        for contents, read, expected in (("abcd", lambda data: bytes(data[1:3]), b"bc"),
                                         ("", lambda data: bytes(data), b""),
                                         ("abcd", Failing, glb_level.GlbError)):
            with mock.patch.dict(os.environ, {"FAKE_GLB": contents}), mock.patch.object(tempfile, "tempdir", scratch):
                with converter.Conversion(program, "level.hmp", "level.bank", "level.texmap") as conversion:
                    if isinstance(expected, bytes):
                        self.assertEqual(conversion.read(read), expected)
                    else:
                        with self.assertRaises(expected):
                            conversion.read(read)
            self.assertEqual(os.listdir(scratch), [], contents)
        # A failure of the caller's while vomesh still runs: the run is ended.
        with open(program, "w") as file:
            file.write("#!/bin/sh\nexec sleep 600\n")  # the run itself, no child holding its pipe
        with self.assertRaises(KeyError), mock.patch.object(tempfile, "tempdir", scratch):
            with converter.Conversion(program, "level.hmp", "level.bank", "level.texmap") as conversion:
                raise KeyError("the caller's failure")
        self.assertIsNotNone(conversion._process.returncode)
        self.assertEqual(os.listdir(scratch), [])

    def test_program_order(self):
        """A bundled program that cannot be made runnable: copied into the
        user folder, else the preferences' program, else a report."""
        bundled = os.path.join(self.folder.name, "bundled", "vomesh")
        os.makedirs(os.path.dirname(bundled))
        with open(bundled, "wb") as file:
            file.write(b"#!/bin/sh\n")
        os.chmod(bundled, 0o644)
        preference = os.path.join(self.folder.name, "chosen-vomesh")
        open(preference, "wb").close()
        change_mode = os.chmod

        def Refused(path, mode):
            if os.path.dirname(path) == os.path.dirname(bundled):
                raise PermissionError(13, "Permission denied", path)
            change_mode(path, mode)

        user = os.path.join(self.folder.name, "user", "bin")
        with mock.patch.object(converter, "bundled_program", return_value=bundled), \
                mock.patch.object(os, "chmod", Refused), mock.patch.dict(os.environ, {"PATH": ""}):
            program, note = converter.find_program(preference, user)
            self.assertEqual(program, os.path.join(user, "vomesh"))
            self.assertTrue(os.stat(program).st_mode & stat.S_IXUSR)
            self.assertIn("running a copy", note)
            program, note = converter.find_program(preference, None)
            self.assertEqual(program, preference)
            self.assertIn("cannot be made runnable", note)
            with self.assertRaisesRegex(converter.ConversionError, "cannot be made runnable, and no program"):
                converter.find_program("", None)


if __name__ == "__main__":
    unittest.main()
