// Compares the mesh of two binary glTF files view by view: vertex views
// (target ARRAY_BUFFER) must hold the same bytes, index views the same
// triangles in the same order, each with the same winding (the index codec
// of EXT_meshopt_compression may start a triangle at another corner).
// Used on the decoded --meshopt export against the --quantize one.
// usage: node same_mesh.mjs <a.glb> <b.glb>
import { readFile } from 'node:fs/promises';

const ELEMENT_ARRAY_BUFFER = 34963;

async function load(file) {
  const bytes = new Uint8Array(await readFile(file));
  const data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const jsonLength = data.getUint32(12, true);
  const gltf = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + jsonLength)));
  const bin = bytes.subarray(20 + jsonLength + 8);
  const view = (v) => bin.subarray(v.byteOffset ?? 0, (v.byteOffset ?? 0) + v.byteLength);
  return { gltf, views: gltf.bufferViews.map(view) };
}

// The triangles of a 16-bit index view, each turned to start at its
// smallest corner.
function triangles(bytes) {
  const corners = new Uint16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const out = [];
  for (let t = 0; t + 3 <= corners.length; t += 3) {
    let c = [corners[t], corners[t + 1], corners[t + 2]];
    while (c[0] > c[1] || c[0] > c[2]) c = [c[1], c[2], c[0]];
    out.push(c.join(','));
  }
  return out.join(' ');
}

const [fileA, fileB] = process.argv.slice(2);
if (!fileA || !fileB || process.argv.length > 4) {
  console.error('usage: node same_mesh.mjs <a.glb> <b.glb>');
  process.exit(2);
}
const a = await load(fileA);
const b = await load(fileB);
const problems = [];
for (const key of ['nodes', 'meshes', 'accessors']) {
  if (JSON.stringify(a.gltf[key]) !== JSON.stringify(b.gltf[key])) problems.push(`the files' ${key} differ`);
}
if (a.views.length !== b.views.length) problems.push(`${a.views.length} views against ${b.views.length}`);
let compared = 0;
a.gltf.bufferViews.forEach((view, i) => {
  if (i >= b.views.length || view.target === undefined) return;
  const same = view.target === ELEMENT_ARRAY_BUFFER
    ? triangles(a.views[i]) === triangles(b.views[i])
    : Buffer.compare(a.views[i], b.views[i]) === 0;
  if (!same) problems.push(`view ${i} differs`);
  ++compared;
});
for (const problem of problems) console.log(`FAIL ${problem}`);
console.log(`${compared} mesh views compared: ${problems.length === 0 ? 'the same mesh' : 'different'}`);
process.exit(problems.length === 0 ? 0 : 1);
