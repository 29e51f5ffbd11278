// Writes the uncompressed twin of a binary glTF file that uses
// EXT_meshopt_compression: every compressed buffer view decoded with
// meshoptimizer's own decoder (the npm package the lock file pins) and
// stored in place of its fallback, every other view copied, all in one
// binary chunk; the extension gone from the views and from extensionsUsed
// and extensionsRequired. Everything else (accessors, KHR_mesh_quantization,
// pictures) stays as it is, so the result is the file the compressed one
// stands for, and the readers and the validator that know no compression
// can check it.
// usage: node decode.mjs <in.glb> <out.glb>
import { readFile, writeFile } from 'node:fs/promises';
import { MeshoptDecoder } from 'meshoptimizer';

const EXTENSION = 'EXT_meshopt_compression';
const GLB_MAGIC = 0x46546c67;  // "glTF"
const CHUNK_JSON = 0x4e4f534a;
const CHUNK_BIN = 0x004e4942;

function fail(message) {
  console.error(`decode.mjs: ${message}`);
  process.exit(1);
}

const [input, output] = process.argv.slice(2);
if (!input || !output || process.argv.length > 4) {
  console.error('usage: node decode.mjs <in.glb> <out.glb>');
  process.exit(2);
}

// The file's JSON and binary chunk.
const file = new Uint8Array(await readFile(input));
const data = new DataView(file.buffer, file.byteOffset, file.byteLength);
if (file.length < 20 || data.getUint32(0, true) !== GLB_MAGIC) fail(`${input} is no binary glTF file`);
let gltf = null;
let bin = null;
for (let at = 12; at + 8 <= file.length;) {
  const length = data.getUint32(at, true);
  const type = data.getUint32(at + 4, true);
  const body = file.subarray(at + 8, at + 8 + length);
  if (body.length !== length) fail(`chunk at ${at} runs past the end of the file`);
  if (type === CHUNK_JSON) gltf = JSON.parse(new TextDecoder().decode(body));
  if (type === CHUNK_BIN) bin = body;
  at += 8 + length;
}
if (!gltf) fail(`${input} has no JSON chunk`);

// The bytes a view reads from: only the binary chunk holds any.
function bufferBytes(index) {
  const buffer = gltf.buffers?.[index];
  if (!buffer) fail(`buffer ${index} does not exist`);
  if (buffer.uri !== undefined) fail(`buffer ${index} is outside the file`);
  if (index !== 0 || !bin) fail(`buffer ${index} has no data in the file`);
  return bin;
}
function slice(bytes, offset, length, what) {
  if (offset + length > bytes.length) fail(`${what} runs past the end of its buffer`);
  return bytes.subarray(offset, offset + length);
}

await MeshoptDecoder.ready;
const pad4 = (n) => (n + 3) & ~3;
const views = gltf.bufferViews ?? [];
const parts = [];
let total = 0;
views.forEach((view, i) => {
  const compression = view.extensions?.[EXTENSION];
  let bytes;
  if (compression) {
    const { buffer, byteOffset = 0, byteLength, byteStride, count, mode, filter = 'NONE' } = compression;
    const source = slice(bufferBytes(buffer), byteOffset, byteLength, `compressed view ${i}`);
    bytes = new Uint8Array(count * byteStride);
    if (bytes.length !== view.byteLength) {
      fail(`view ${i} decodes to ${bytes.length} bytes, but its fallback holds ${view.byteLength}`);
    }
    try {
      MeshoptDecoder.decodeGltfBuffer(bytes, count, byteStride, source, mode, filter);
    } catch (error) {
      fail(`view ${i} (${mode}, ${filter}): ${error.message}`);
    }
    delete view.extensions[EXTENSION];
    if (Object.keys(view.extensions).length === 0) delete view.extensions;
  } else {
    bytes = slice(bufferBytes(view.buffer), view.byteOffset ?? 0, view.byteLength, `view ${i}`);
  }
  view.buffer = 0;
  view.byteOffset = total;
  parts.push(bytes);
  total = pad4(total + bytes.length);
});
// The fallback buffer and the compressed data are gone: one buffer, the
// binary chunk of the views.
gltf.buffers = [{ byteLength: total }];
for (const key of ['extensionsUsed', 'extensionsRequired']) {
  if (!gltf[key]) continue;
  gltf[key] = gltf[key].filter((name) => name !== EXTENSION);
  if (gltf[key].length === 0) delete gltf[key];
}

// The new file: its JSON padded with spaces, its binary chunk with zeros.
const json = new TextEncoder().encode(JSON.stringify(gltf));
const jsonLength = pad4(json.length);
const length = 12 + 8 + jsonLength + 8 + total;
const out = new Uint8Array(length);
const outData = new DataView(out.buffer);
outData.setUint32(0, GLB_MAGIC, true);
outData.setUint32(4, 2, true);
outData.setUint32(8, length, true);
outData.setUint32(12, jsonLength, true);
outData.setUint32(16, CHUNK_JSON, true);
out.set(json, 20);
out.fill(0x20, 20 + json.length, 20 + jsonLength);
const binAt = 20 + jsonLength;
outData.setUint32(binAt, total, true);
outData.setUint32(binAt + 4, CHUNK_BIN, true);
let at = binAt + 8;
for (const part of parts) {
  out.set(part, at);
  at = pad4(at + part.length);
}
await writeFile(output, out);
