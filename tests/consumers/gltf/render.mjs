// Opens binary glTF files of vomesh with three.js's GLTFLoader (with
// meshoptimizer's decoder set, for EXT_meshopt_compression) in headless
// Chromium and checks what a viewer shows. For each file:
// - every material as loaded is rough, not metallic, one-sided and textured,
//   every normal points upwards, and the loaded meshes, placed by their
//   nodes, span exactly the level's grid (its extent follows from the size
//   of the classic picture);
// - an orthographic view from straight above, framing that extent, looks
//   like the classic picture level_tex.pnm cropped to the mesh and scaled
//   down (see BOUNDS);
// - the view from straight below is empty: the triangles face up and
//   three.js culls back faces;
// - a close-up from straight above of 2 x 2 cells, each picture pixel six
//   screen pixels wide, shows the picture's pixels as sharp squares: a file
//   made with --filter linear must show them smoothed instead (see CLOSE);
// - an oblique view across the same cells shows no seam along the cell
//   borders and no gap between cells (see OBLIQUE).
// One browser serves every file, a page each. The page comes from a local
// server on 127.0.0.1 and loads three.js from node_modules; Chromium
// (Debian's) gets flags that keep it off the network, and any request to
// another host is refused and fails the run.
// usage: node render.mjs [options] <level_tex.pnm> <file.glb>... [--linear <file.glb>]...
//   --linear F    F was made with --filter linear: its close-up must be smooth
//   --scale N     picture pixels per rendered pixel of the view from above,
//                 1, 2, 4, 8 or 16 (default 4); the mesh spans 16 picture
//                 pixels per grid step
//   --save-top F  also writes the first file's view from above as a PNG file
//   --save-views D  writes every view of every file as a PNG file into the
//                 folder D: <file name>-<view>.png
// exit status: 0 every check passed, 1 a check failed (a view differs, or
// three.js refused a file), 2 the command line was refused, 3 the render
// could not run (Chromium did not start, the page's script failed, no
// result in time).
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
// The whole run must end within the browser's start plus this much per
// file; a hung browser fails the test instead of stalling it.
const START_TIMEOUT_MS = 60_000;
const FILE_TIMEOUT_MS = 120_000;
const CLEAR = [255, 0, 255];  // magenta: where no triangle is drawn
const UNITS_TO_PIXELS = 160;   // picture pixels per unit of x or z: 16 per grid step of 0.1
const CELL = 64;               // picture pixels a cell of the level is wide and high
const CHUNK = 32;              // cells a node of the export spans at most, across and down

// Bounds on the difference between the view from above and the picture
// scaled down, in 8-bit channel steps. At the default scale of 4 the render
// samples mipmap level 2 of the atlas page, which SwiftShader builds on
// linear light; the reference is averaged on linear light too (averaging
// the sRGB values instead differs by a mean of 1.7 and a 99th percentile of
// 13 on the sample). At scale 1 the render equals the cropped picture
// exactly. Measured at scale 4 on the sample, wide and tall levels: mean
// 0.255 .. 0.267, 99th percentile 0.7 .. 0.8, largest 1.0. Faults, measured
// on hand-made files of the sample: texture coordinates half a picture
// pixel off give a mean of 1.9 and a 99th percentile of 23, one pixel off
// 3.6 and 42, each cell's picture upside down 13.8 and 74, every triangle
// facing down 144 and 237.
const BOUNDS = {
  meanAbs: 1.0,  // mean |rendered - picture| over every pixel and channel
  p99: 6,        // 99th percentile of a pixel's largest channel difference
};

// The close-up: 2 x 2 cells from straight above, each picture pixel
// magnified to CLOSE.magnify x CLOSE.magnify screen pixels, against the
// picture's pixels scaled up as many times. Magnified NEAREST shows each
// pixel's colour exactly; LINEAR blends every screen pixel off a texel's
// centre with its neighbours. Measured on the sample, wide, tall,
// many_textures and chunks levels: nearest (the default, --quantize,
// --meshopt) 0.00% of pixels changed, mean 0.000, largest 0: the picture
// exactly; linear 44.4 .. 52.5% changed, mean 3.8 .. 5.1, largest 89 .. 103.
const CLOSE = {
  cells: 2,
  magnify: 6,
  changed: 2,        // a pixel's largest channel difference above this counts as changed
  sharpShare: 0.01,  // nearest: at most this share of pixels changed
};

// The oblique view: a perspective camera looking down at OBLIQUE.pitch
// degrees across the close-up's cells, turned OBLIQUE.azimuth degrees so
// that their borders run slantwise. The same view is drawn from the file's
// own geometry with the picture level_tex.pnm as its texture instead of the
// atlas, sampled as the file says, so a pixel that differs between the two
// shows a fault in the atlas or the texture coordinates. Only pixels where
// the texture is magnified count: there the file's atlas and the picture
// give the same texels, while mipmaps of the two differ near cell borders
// by design. A seam is a line along the cell borders that differs from the
// picture while the cells either side match it: the share of border pixels
// (next to a pixel of another cell) that differ by more than
// OBLIQUE.changed is bounded. A gap between cells shows the clear colour
// between drawn pixels. Measured on the five levels: nearest files
// 0.02 .. 0.98% of border pixels and 0.00 .. 0.16% of inner ones differ,
// in scattered dots where the two textures' coordinates, rounded
// differently, pick neighbouring texels; no gap. --filter linear files show
// a line along every border, where each cell's texture ends instead of
// blending into its neighbour's as the picture does: 39.4 .. 69.3% of
// border pixels and 0.13 .. 0.36% of inner ones differ.
const OBLIQUE = {
  width: 640,
  height: 480,
  fov: 20,
  distance: 2.6,
  pitch: 55,
  azimuth: 30,
  changed: 16,
  window: 1024,      // picture pixels the reference texture spans at most, across and down
  seamShare: 0.03,   // nearest: at most this share of border pixels differs
};

function Usage(message) {
  console.error(`render.mjs: ${message}`);
  console.error('usage: node render.mjs [--scale N] [--save-top FILE.png] [--save-views DIR] <level_tex.pnm> <file.glb>... [--linear <file.glb>]...');
  process.exit(2);
}

function ParseArguments(argv) {
  const options = { scale: 4, saveTop: null, saveViews: null, picture: null, files: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--scale') options.scale = Number(argv[++i]);
    else if (argv[i] === '--save-top') options.saveTop = argv[++i];
    else if (argv[i] === '--save-views') options.saveViews = argv[++i];
    else if (argv[i] === '--linear') {
      if (argv[i + 1] === undefined) Usage('--linear needs a file name');
      options.files.push({ path: argv[++i], filter: 'linear' });
    } else if (argv[i].startsWith('--')) Usage(`unknown option '${argv[i]}'`);
    else if (options.picture === null) options.picture = argv[i];
    else options.files.push({ path: argv[i], filter: 'nearest' });
  }
  if (options.picture === null || options.files.length === 0) Usage('a picture and at least one GLB file expected');
  if (![1, 2, 4, 8, 16].includes(options.scale)) Usage('--scale must be 1, 2, 4, 8 or 16');
  if (options.saveTop === undefined) Usage('--save-top needs a file name');
  if (options.saveViews === undefined) Usage('--save-views needs a folder');
  return options;
}

// A failure that keeps the render from running at all, as opposed to a
// check that failed: ends the run with status 3.
class CannotRun extends Error {}

// A binary PPM (P6, maxval 255): header fields separated by white space,
// '#' comments up to the end of a line, one white-space byte before the
// pixels.
function ParsePpm(bytes, name) {
  let at = 0;
  const Field = () => {
    for (;;) {
      while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) ++at;
      if (bytes[at] !== 0x23) break;
      while (at < bytes.length && bytes[at] !== 0x0a) ++at;
    }
    const start = at;
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) ++at;
    return bytes.toString('latin1', start, at);
  };
  const magic = Field();
  const width = Number(Field()), height = Number(Field()), maxval = Number(Field());
  ++at;
  if (magic !== 'P6' || maxval !== 255 || !(width > 0) || !(height > 0)) {
    throw new Error(`${name}: not a binary PPM with maxval 255 (${magic} ${width} ${height} ${maxval})`);
  }
  if (bytes.length - at < width * height * 3) throw new Error(`${name}: pixels cut short`);
  return { width, height, pixels: bytes.subarray(at, at + width * height * 3) };
}

// The picture's pixels [0, w) x [0, h), each out_w x out_h block of `scale`
// x `scale` pixels averaged into one. Averaging is done on linear light (the
// picture holds sRGB values, which three.js's texture and mipmaps are
// decoded from), then encoded back to sRGB.
function BoxScale(picture, w, h, scale) {
  const toLinear = new Float64Array(256);
  for (let i = 0; i < 256; ++i) {
    const c = i / 255;
    toLinear[i] = c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }
  const ToSrgb = (l) => 255 * (l <= 0.0031308 ? l * 12.92 : 1.055 * l ** (1 / 2.4) - 0.055);
  const ow = w / scale, oh = h / scale, out = new Float64Array(ow * oh * 3);
  const sums = new Float64Array(ow * 3);
  for (let oy = 0; oy < oh; ++oy) {
    sums.fill(0);
    for (let y = oy * scale; y < (oy + 1) * scale; ++y) {
      const row = y * picture.width * 3;
      for (let x = 0; x < w; ++x) {
        const o = Math.floor(x / scale) * 3;
        for (let c = 0; c < 3; ++c) sums[o + c] += toLinear[picture.pixels[row + x * 3 + c]];
      }
    }
    for (let i = 0; i < ow * 3; ++i) out[oy * ow * 3 + i] = ToSrgb(sums[i] / (scale * scale));
  }
  return { width: ow, height: oh, pixels: out };
}

// Mean absolute difference per channel, and the percentiles of each pixel's
// largest channel difference.
function Compare(rgba, reference) {
  const n = reference.width * reference.height;
  const largest = new Float64Array(n);
  let sum = 0, clear = 0;
  for (let i = 0; i < n; ++i) {
    let worst = 0;
    for (let c = 0; c < 3; ++c) {
      const d = Math.abs(rgba[i * 4 + c] - reference.pixels[i * 3 + c]);
      sum += d;
      worst = Math.max(worst, d);
    }
    largest[i] = worst;
    if (IsClear(rgba, i)) ++clear;
  }
  largest.sort();
  const Percentile = (p) => largest[Math.min(n - 1, Math.floor(p * n))];
  return { meanAbs: sum / (3 * n), p50: Percentile(0.5), p99: Percentile(0.99), max: largest[n - 1], clear };
}

function IsClear(rgba, i) {
  return rgba[i * 4] === CLEAR[0] && rgba[i * 4 + 1] === CLEAR[1] && rgba[i * 4 + 2] === CLEAR[2];
}

// The close-up's region: the window of CLOSE.cells x CLOSE.cells cells,
// starting half a cell into one, that lies within the mesh and holds the
// most change from pixel to pixel, where smoothing shows most. Where the
// level is wider (higher) than one node of the export (CHUNK cells), the
// window straddles the first border between nodes, where each node's own
// quantization could open a gap.
function CloseUpRegion(picture, crop) {
  const side = CLOSE.cells * CELL;
  const Straddles = (at, extent) => extent <= CHUNK * CELL || (at < CHUNK * CELL && at + side > CHUNK * CELL);
  let best = null;
  for (let y = CELL / 2; y + side <= crop.height; y += CELL) {
    if (!Straddles(y, crop.height)) continue;
    for (let x = CELL / 2; x + side <= crop.width; x += CELL) {
      if (!Straddles(x, crop.width)) continue;
      let change = 0;
      for (let py = y; py < y + side - 1; ++py) {
        for (let px = x; px < x + side - 1; ++px) {
          const at = (py * picture.width + px) * 3;
          for (let c = 0; c < 3; ++c) {
            change += Math.abs(picture.pixels[at + c] - picture.pixels[at + 3 + c]) +
                      Math.abs(picture.pixels[at + c] - picture.pixels[at + picture.width * 3 + c]);
          }
        }
      }
      if (best === null || change > best.change) best = { x, y, side, change };
    }
  }
  if (best === null) throw new Error(`the mesh is smaller than ${CLOSE.cells} x ${CLOSE.cells} cells`);
  return best;
}

// The close-up against the region's picture pixels, each scaled up to
// CLOSE.magnify x CLOSE.magnify.
function CompareCloseUp(rgba, picture, region) {
  const size = region.side * CLOSE.magnify;
  let sum = 0, changed = 0, max = 0;
  for (let y = 0; y < size; ++y) {
    const row = (region.y + Math.floor(y / CLOSE.magnify)) * picture.width;
    for (let x = 0; x < size; ++x) {
      const at = (row + region.x + Math.floor(x / CLOSE.magnify)) * 3, i = y * size + x;
      let worst = 0;
      for (let c = 0; c < 3; ++c) {
        const d = Math.abs(rgba[i * 4 + c] - picture.pixels[at + c]);
        sum += d;
        worst = Math.max(worst, d);
      }
      if (worst > CLOSE.changed) ++changed;
      max = Math.max(max, worst);
    }
  }
  return { meanAbs: sum / (3 * size * size), changedShare: changed / (size * size), max };
}

// The oblique view of the file (`view`) against the same view textured with
// the picture (`reference`), with `cells` telling for each pixel its cell
// (red: column, green: row, both modulo 256) and whether the texture is
// magnified there (blue 255; 128 where the texture is not magnified, 96
// outside the reference texture's window, 0 where nothing is drawn).
function CompareOblique(view, reference, cells) {
  const { width, height } = OBLIQUE;
  const Magnified = (i) => cells[i * 4 + 2] === 255 || cells[i * 4 + 2] === 96, Counted = (i) => cells[i * 4 + 2] === 255;
  const Differs = (i) => Math.max(Math.abs(view[i * 4] - reference[i * 4]), Math.abs(view[i * 4 + 1] - reference[i * 4 + 1]),
                                  Math.abs(view[i * 4 + 2] - reference[i * 4 + 2])) > OBLIQUE.changed;
  const border = new Uint8Array(width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = y * width + x;
      if (!Magnified(i)) continue;
      for (const j of [x + 1 < width ? i + 1 : -1, y + 1 < height ? i + width : -1]) {
        if (j >= 0 && Magnified(j) && (cells[i * 4] !== cells[j * 4] || cells[i * 4 + 1] !== cells[j * 4 + 1])) {
          border[i] = border[j] = 1;
        }
      }
    }
  }
  const counts = { border: 0, borderDiffers: 0, inside: 0, insideDiffers: 0, minified: 0, outside: 0, gaps: 0 };
  for (let i = 0; i < width * height; ++i) {
    if (cells[i * 4 + 2] === 128) ++counts.minified;
    if (cells[i * 4 + 2] === 96) ++counts.outside;
    if (!Counted(i)) continue;
    if (border[i]) {
      ++counts.border;
      if (Differs(i)) ++counts.borderDiffers;
    } else {
      ++counts.inside;
      if (Differs(i)) ++counts.insideDiffers;
    }
  }
  // Runs of one or two pixels of the clear colour between drawn pixels, in
  // a row or a column: light through a gap between two cells' triangles.
  const Drawn = (x, y) => x >= 0 && y >= 0 && x < width && y < height && !IsClear(view, y * width + x);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (Drawn(x, y)) continue;
      const across = (Drawn(x - 1, y) && (Drawn(x + 1, y) || Drawn(x + 2, y))) || (Drawn(x + 1, y) && Drawn(x - 2, y));
      const down = (Drawn(x, y - 1) && (Drawn(x, y + 1) || Drawn(x, y + 2))) || (Drawn(x, y + 1) && Drawn(x, y - 2));
      if (across || down) ++counts.gaps;
    }
  }
  return counts;
}

// The page of one file: loads three.js and the file, checks the materials
// and the geometry as loaded, then offers one render per view.
// window.harness is set once the module has run; its `loaded` promise
// settles with the facts about the file (`refused` holds the loader's
// error where three.js could not load it), or fails where the page's own
// script did.
function PageHtml(config) {
  return `<!doctype html>
<html><head><meta charset="utf-8">
<style>html, body { margin: 0; background: #000; } canvas { display: block; }</style>
<script type="importmap">
{ "imports": { "three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/" } }
</script>
</head><body>
<canvas id="view"></canvas>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { MeshoptDecoder } from 'three/addons/libs/meshopt_decoder.module.js';

const { file, size: SIZE, extent: EXTENT, clear: CLEAR, region: REGION, oblique: OBLIQUE, filter: FILTER,
        picture: PICTURE, unitsToPixels: UNITS_TO_PIXELS, cell: CELL } = ${JSON.stringify(config)};

async function Load() {
  let gltf;
  try {
    gltf = await new GLTFLoader().setMeshoptDecoder(MeshoptDecoder).loadAsync(file);
  } catch (error) {
    return { facts: { refused: String(error?.message ?? error) } };
  }
  const problems = [];
  const meshes = [];
  gltf.scene.traverse((o) => { if (o.isMesh) meshes.push(o); });
  let vertices = 0, triangles = 0;
  const maps = [];
  for (const [i, mesh] of meshes.entries()) {
    const m = mesh.material, g = mesh.geometry;
    if (!m.isMeshStandardMaterial) problems.push('primitive ' + i + ': material is ' + m.type);
    if (m.metalness !== 0) problems.push('primitive ' + i + ': metalness ' + m.metalness + ', not 0');
    if (m.roughness !== 1) problems.push('primitive ' + i + ': roughness ' + m.roughness + ', not 1');
    if (m.side !== THREE.FrontSide) problems.push('primitive ' + i + ': material drawn on both sides');
    if (!m.map) problems.push('primitive ' + i + ': material has no base colour texture');
    else maps.push(m.map.image.width + 'x' + m.map.image.height);
    const normal = g.getAttribute('normal');
    if (!normal) problems.push('primitive ' + i + ': no normals');
    else {
      // Normals as the node places them: a node may scale or turn its mesh.
      const toWorld = new THREE.Matrix3().getNormalMatrix(mesh.matrixWorld), n = new THREE.Vector3();
      let down = 0;
      for (let k = 0; k < normal.count; ++k) if (!(n.fromBufferAttribute(normal, k).applyMatrix3(toWorld).y > 0)) ++down;
      if (down) problems.push('primitive ' + i + ': ' + down + ' of ' + normal.count + ' normals do not point up');
    }
    if (!g.getAttribute('uv')) problems.push('primitive ' + i + ': no texture coordinates');
    vertices += g.getAttribute('position').count;
    triangles += (g.index ? g.index.count : g.getAttribute('position').count) / 3;
    // Unlit: the texture's colour is what a pixel shows, so the views can be
    // held against the picture. Same map, same (front) side.
    mesh.material = new THREE.MeshBasicMaterial({ map: m.map });
  }
  if (meshes.length === 0) problems.push('no mesh in the scene');
  gltf.scene.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const near = (a, b) => Math.abs(a - b) <= 1e-4;
  if (!near(box.min.x, EXTENT.xmin) || !near(box.max.x, EXTENT.xmax) || !near(box.min.z, EXTENT.zmin) || !near(box.max.z, EXTENT.zmax)) {
    problems.push('mesh spans x ' + box.min.x + ' .. ' + box.max.x + ', z ' + box.min.z + ' .. ' + box.max.z +
                  '; the level needs x ' + EXTENT.xmin + ' .. ' + EXTENT.xmax + ', z ' + EXTENT.zmin + ' .. ' + EXTENT.zmax);
  }
  if (box.min.y < 0 || box.max.y > 2.55 + 1e-4) problems.push('heights ' + box.min.y + ' .. ' + box.max.y + ' outside 0 .. 2.55');

  const scene = new THREE.Scene();
  scene.add(gltf.scene);
  const canvas = document.getElementById('view');
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  const clearColour = new THREE.Color().setRGB(CLEAR[0] / 255, CLEAR[1] / 255, CLEAR[2] / 255, THREE.SRGBColorSpace);

  // Draws a scene and reads it back: RGBA rows from the top, base64.
  function Draw(what, camera, width, height, clear = clearColour) {
    renderer.setSize(width, height, false);
    renderer.setClearColor(clear, 1);
    renderer.render(what, camera);
    const copy = document.createElement('canvas');
    copy.width = width;
    copy.height = height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const rgba = context.getImageData(0, 0, width, height).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 0x8000) text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
    return btoa(text);
  }
  // An orthographic camera straight above (below) the rectangle
  // x0 .. x1, z0 .. z1, framing it; up is -z, so +z runs down the screen
  // from above.
  function Overhead(x0, x1, z0, z1, from) {
    const camera = new THREE.OrthographicCamera(-(x1 - x0) / 2, (x1 - x0) / 2, (z1 - z0) / 2, -(z1 - z0) / 2, 1, 20);
    camera.up.set(0, 0, -1);
    camera.position.set((x0 + x1) / 2, from === 'below' ? -10 : 10, (z0 + z1) / 2);
    camera.lookAt((x0 + x1) / 2, 0, (z0 + z1) / 2);
    camera.updateProjectionMatrix();
    return camera;
  }
  const ToX = (px) => EXTENT.xmin + px / UNITS_TO_PIXELS, ToZ = (py) => EXTENT.zmin + py / UNITS_TO_PIXELS;
  const region = [ToX(REGION.x), ToX(REGION.x + REGION.side), ToZ(REGION.y), ToZ(REGION.y + REGION.side)];

  // The oblique camera looks at the ground in the middle of the close-up's
  // region from OBLIQUE.distance away.
  const middle = new THREE.Vector3((region[0] + region[1]) / 2, 0, (region[2] + region[3]) / 2);
  const ground = new THREE.Raycaster(new THREE.Vector3(middle.x, 100, middle.z), new THREE.Vector3(0, -1, 0))
    .intersectObject(gltf.scene, true)[0];
  if (ground) middle.y = ground.point.y;
  const oblique = new THREE.PerspectiveCamera(OBLIQUE.fov, OBLIQUE.width / OBLIQUE.height, 0.01, 100);
  const pitch = OBLIQUE.pitch * Math.PI / 180, azimuth = OBLIQUE.azimuth * Math.PI / 180;
  // From the side of the level's nearer edges, looking towards its middle.
  const sx = middle.x < (EXTENT.xmin + EXTENT.xmax) / 2 ? -1 : 1, sz = middle.z < (EXTENT.zmin + EXTENT.zmax) / 2 ? -1 : 1;
  oblique.position.set(middle.x + sx * OBLIQUE.distance * Math.cos(pitch) * Math.sin(azimuth),
                       middle.y + OBLIQUE.distance * Math.sin(pitch),
                       middle.z + sz * OBLIQUE.distance * Math.cos(pitch) * Math.cos(azimuth));
  oblique.lookAt(middle);
  oblique.updateProjectionMatrix();

  // The file's triangles as the nodes place them, textured with the
  // picture: each vertex's texture coordinates follow from where it lies.
  async function ReferenceScene() {
    const pixels = new Uint8Array(await (await fetch('/picture')).arrayBuffer());
    const picture = new THREE.DataTexture(pixels, PICTURE.width, PICTURE.height);
    picture.colorSpace = THREE.SRGBColorSpace;
    picture.magFilter = picture.minFilter = FILTER === 'linear' ? THREE.LinearFilter : THREE.NearestFilter;
    picture.generateMipmaps = false;
    picture.needsUpdate = true;
    const textured = new THREE.MeshBasicMaterial({ map: picture });
    // Each pixel's cell, and whether the texture is magnified there (a
    // picture pixel covers at least a screen pixel, with a margin) within
    // the reference texture's window.
    const cells = new THREE.ShaderMaterial({
      vertexShader: 'varying vec2 vPicture;\\n' +
        'void main() {\\n' +
        '  vPicture = (position.xz - vec2(' + EXTENT.xmin.toFixed(6) + ', ' + EXTENT.zmin.toFixed(6) + ')) * ' + UNITS_TO_PIXELS.toFixed(1) + ';\\n' +
        '  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);\\n' +
        '}',
      fragmentShader: 'varying vec2 vPicture;\\n' +
        'void main() {\\n' +
        '  vec2 cell = mod(floor(vPicture / ' + CELL.toFixed(1) + '), 256.0);\\n' +
        '  float footprint = max(length(dFdx(vPicture)), length(dFdy(vPicture)));\\n' +
        '  vec2 inside = (vPicture - vec2(' + PICTURE.x + '.0, ' + PICTURE.y + '.0)) / vec2(' + PICTURE.width + '.0, ' + PICTURE.height + '.0);\\n' +
        '  float kind = footprint >= 0.9 ? 128.0 :\\n' +
        '               any(lessThan(inside, vec2(0.0))) || any(greaterThan(inside, vec2(1.0))) ? 96.0 : 255.0;\\n' +
        '  gl_FragColor = vec4(cell / 255.0, kind / 255.0, 1.0);\\n' +
        '}',
    });
    const reference = new THREE.Scene(), meshesOfReference = [];
    const v = new THREE.Vector3();
    for (const mesh of meshes) {
      const position = mesh.geometry.getAttribute('position');
      const world = new Float32Array(position.count * 3), uv = new Float32Array(position.count * 2);
      for (let k = 0; k < position.count; ++k) {
        v.fromBufferAttribute(position, k).applyMatrix4(mesh.matrixWorld);
        world.set([v.x, v.y, v.z], 3 * k);
        uv[2 * k] = ((v.x - EXTENT.xmin) * UNITS_TO_PIXELS - PICTURE.x) / PICTURE.width;
        uv[2 * k + 1] = ((v.z - EXTENT.zmin) * UNITS_TO_PIXELS - PICTURE.y) / PICTURE.height;
      }
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', new THREE.BufferAttribute(world, 3));
      g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
      if (mesh.geometry.index) g.setIndex(mesh.geometry.index);
      const copy = new THREE.Mesh(g, textured);
      reference.add(copy);
      meshesOfReference.push(copy);
    }
    const Use = (material) => { for (const m of meshesOfReference) m.material = material; return reference; };
    return { textured: () => Use(textured), cells: () => Use(cells) };
  }
  let reference = null;

  async function Render(view) {
    switch (view) {
      case 'top':
      case 'bottom':
        return Draw(scene, Overhead(EXTENT.xmin, EXTENT.xmax, EXTENT.zmin, EXTENT.zmax, view === 'top' ? 'above' : 'below'),
                    SIZE.width, SIZE.height);
      case 'close':
        return Draw(scene, Overhead(...region, 'above'), REGION.side * REGION.magnify, REGION.side * REGION.magnify);
      case 'oblique':
        return Draw(scene, oblique, OBLIQUE.width, OBLIQUE.height);
      case 'oblique-picture':
      case 'oblique-cells':
        reference ??= await ReferenceScene();
        return view === 'oblique-picture' ? Draw(reference.textured(), oblique, OBLIQUE.width, OBLIQUE.height)
                                          : Draw(reference.cells(), oblique, OBLIQUE.width, OBLIQUE.height, new THREE.Color(0, 0, 0));
    }
    throw new Error('no view ' + view);
  }
  const gl = renderer.getContext();
  const facts = {
    primitives: meshes.length, vertices, triangles, maps,
    renderer: gl.getParameter(gl.getExtension('WEBGL_debug_renderer_info')?.UNMASKED_RENDERER_WEBGL ?? gl.RENDERER),
    three: THREE.REVISION, problems,
  };
  return { facts, Render, png: () => canvas.toDataURL('image/png') };
}

const loaded = Load();
window.harness = {
  loaded: loaded.then((h) => h.facts),
  render: async (view) => (await loaded).Render(view),
  png: async () => (await loaded).png(),
};
</script></body></html>`;
}

// Serves the pages, three.js's files, the GLB files and the picture as RGBA
// rows; nothing else.
async function StartServer(pages, files, pictureRgba) {
  const threeRoot = dirname(dirname(fileURLToPath(import.meta.resolve('three'))));
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    try {
      let body, type;
      const page = url.pathname.match(/^\/page\/(\d+)$/), glb = url.pathname.match(/^\/glb\/(\d+)$/);
      if (page && pages[page[1]]) [body, type] = [pages[page[1]], 'text/html'];
      else if (glb && files[glb[1]]) [body, type] = [await readFile(files[glb[1]].path), 'model/gltf-binary'];
      else if (url.pathname === '/picture') [body, type] = [pictureRgba, 'application/octet-stream'];
      else if (url.pathname.startsWith('/three/')) {
        const file = normalize(join(threeRoot, decodeURIComponent(url.pathname.slice('/three/'.length))));
        if (!file.startsWith(threeRoot + sep) || !file.endsWith('.js')) throw new Error('outside three.js');
        [body, type] = [await readFile(file), 'text/javascript'];
      } else throw new Error('unknown');
      response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server;
}

async function StartChromium(profile, origin, failures) {
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      timeout: START_TIMEOUT_MS,
      viewport: { width: 800, height: 800 },
      deviceScaleFactor: 1,
      args: [
        '--no-sandbox', '--enable-unsafe-swiftshader',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-quic', '--disable-extensions',
      ],
    });
  } catch (error) {
    throw new CannotRun(`cannot start Chromium (${CHROMIUM}): ${String(error.message ?? error).split('\n')[0]}`);
  }
  // Only the local server answers; anything else is a failure.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/')) return route.continue();
    failures.push(`the page asked for ${url}`);
    return route.abort();
  });
  return context;
}

// Every view of one file; its failed checks go to `failures`.
async function CheckFile(context, origin, index, file, setup, options, failures) {
  const name = file.path;
  const page = await context.newPage();
  const scriptErrors = [];
  page.on('pageerror', (error) => scriptErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') console.error(`page ${message.type()}: ${message.text()}`);
  });
  page.setDefaultTimeout(FILE_TIMEOUT_MS);
  const Run = async (what, step) => {
    try {
      return await step();
    } catch (error) {
      const cause = scriptErrors.length ? scriptErrors.join('; ') : String(error.message ?? error).split('\n')[0];
      throw new CannotRun(`the page's script failed (${what} of ${name}): ${cause}`);
    }
  };
  await Run('opening the page', () => page.goto(`${origin}/page/${index}`));
  await Run('starting', () => page.waitForFunction(() => window.harness !== undefined));
  const facts = await Run('loading', () => page.evaluate(() => window.harness.loaded));
  console.log(`== ${name} (${file.filter} magnification expected)`);
  if (facts.refused) {
    failures.push(`${name}: three.js could not load it: ${facts.refused}`);
    await page.close();
    return;
  }
  console.log(`three.js r${facts.three} on ${facts.renderer}`);
  console.log(`loaded: ${facts.primitives} primitive(s), ${facts.vertices} vertices, ${facts.triangles} triangles, textures ${facts.maps.join(', ')}`);
  for (const p of facts.problems) failures.push(`${name}: ${p}`);
  const SavePng = async (what, to) => {
    const url = await Run(`saving ${what}`, () => page.evaluate(() => window.harness.png()));
    await writeFile(to, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
  };
  const Render = async (view) => {
    const rgba = Buffer.from(await Run(`the view ${view}`, () => page.evaluate((v) => window.harness.render(v), view)), 'base64');
    if (options.saveViews) await SavePng(`the view ${view}`, join(options.saveViews, `${basename(name)}-${view}.png`));
    return rgba;
  };

  const top = await Render('top');
  if (options.saveTop && index === 0) {
    await SavePng('the view from above', options.saveTop);
    console.log(`view from above written to ${options.saveTop}`);
  }
  const d = Compare(top, setup.topReference);
  console.log(`from above vs picture: mean |difference| ${d.meanAbs.toFixed(3)} (bound ${BOUNDS.meanAbs}), ` +
              `99th percentile ${d.p99.toFixed(1)} (bound ${BOUNDS.p99}), median ${d.p50.toFixed(1)}, largest ${d.max.toFixed(1)}, ` +
              `${d.clear} pixel(s) of clear colour`);
  if (d.meanAbs > BOUNDS.meanAbs) failures.push(`${name}: view from above: mean difference ${d.meanAbs.toFixed(3)} over ${BOUNDS.meanAbs}`);
  if (d.p99 > BOUNDS.p99) failures.push(`${name}: view from above: 99th percentile ${d.p99.toFixed(1)} over ${BOUNDS.p99}`);

  const bottom = await Render('bottom');
  let drawn = 0;
  for (let i = 0; i < bottom.length / 4; ++i) if (!IsClear(bottom, i)) ++drawn;
  console.log(`from below: ${drawn} of ${bottom.length / 4} pixels drawn (must be 0: back faces are culled)`);
  if (drawn) failures.push(`${name}: view from below: ${drawn} pixels drawn, so some triangles face down`);

  const close = CompareCloseUp(await Render('close'), setup.picture, setup.region);
  const sharp = close.changedShare <= CLOSE.sharpShare;
  console.log(`close-up of picture pixels ${setup.region.x}..${setup.region.x + setup.region.side - 1} x ` +
              `${setup.region.y}..${setup.region.y + setup.region.side - 1}: ${(100 * close.changedShare).toFixed(2)}% of pixels ` +
              `changed by more than ${CLOSE.changed} (sharp: at most ${100 * CLOSE.sharpShare}%), ` +
              `mean |difference| ${close.meanAbs.toFixed(3)}, largest ${close.max}`);
  if (file.filter === 'nearest' && !sharp) {
    failures.push(`${name}: close-up: ${(100 * close.changedShare).toFixed(2)}% of pixels differ from the picture's, over ${100 * CLOSE.sharpShare}%`);
  }
  if (file.filter === 'linear' && sharp) {
    failures.push(`${name}: close-up: the picture's pixels are sharp (${(100 * close.changedShare).toFixed(2)}% changed), not smoothed by linear magnification`);
  }

  const view = await Render('oblique');
  const o = CompareOblique(view, await Render('oblique-picture'), await Render('oblique-cells'));
  const Share = (part, whole) => (whole ? part / whole : 0);
  console.log(`oblique view: ${o.border} border and ${o.inside} inner pixels magnified, ${o.minified} minified, ${o.outside} outside the picture's window; ` +
              `differing from the picture by more than ${OBLIQUE.changed}: ${(100 * Share(o.borderDiffers, o.border)).toFixed(2)}% ` +
              `of border pixels (bound ${100 * OBLIQUE.seamShare}%), ${(100 * Share(o.insideDiffers, o.inside)).toFixed(2)}% of inner ones; ` +
              `${o.gaps} pixel(s) of a gap`);
  if (o.border < 1000) failures.push(`${name}: oblique view: only ${o.border} magnified pixels on cell borders`);
  if (file.filter === 'nearest' && Share(o.borderDiffers, o.border) > OBLIQUE.seamShare) {
    failures.push(`${name}: oblique view: a seam along cell borders, ${(100 * Share(o.borderDiffers, o.border)).toFixed(2)}% of border pixels differ`);
  }
  if (o.gaps) failures.push(`${name}: oblique view: ${o.gaps} pixel(s) of clear colour between cells`);
  if (scriptErrors.length) throw new CannotRun(`the page's script failed (${name}): ${scriptErrors.join('; ')}`);
  await page.close();
}

async function Main() {
  const options = ParseArguments(process.argv.slice(2));
  const limit = START_TIMEOUT_MS + FILE_TIMEOUT_MS * options.files.length;
  setTimeout(() => {
    console.error(`render.mjs: the render could not run: no result within ${limit / 1000} s`);
    process.exit(3);
  }, limit).unref();
  const picture = ParsePpm(await readFile(options.picture), options.picture);
  if (picture.width % CELL || picture.height % CELL) {
    throw new Error(`${options.picture}: ${picture.width}x${picture.height} is not whole cells of ${CELL} x ${CELL}`);
  }
  const width = picture.width / CELL, height = picture.height / CELL;
  // The mesh spans grid columns 0 .. 4 * width - 1, 16 picture pixels and
  // 0.1 units apart: picture pixels [0, 64 * width - 16), x from
  // -0.2 * width to 0.2 * width - 0.1; likewise rows and z.
  const crop = { width: picture.width - 16, height: picture.height - 16 };
  const size = { width: crop.width / options.scale, height: crop.height / options.scale };
  const extent = {
    xmin: -0.2 * width, xmax: (4 * width - 1 - 2 * width) * 0.1,
    zmin: -0.2 * height, zmax: (4 * height - 1 - 2 * height) * 0.1,
  };
  const region = CloseUpRegion(picture, crop);
  console.log(`level ${width} x ${height} cells; view from above ${size.width} x ${size.height} pixels, ` +
              `${options.scale} x ${options.scale} picture pixels each; ${options.files.length} file(s)`);

  // The oblique view's reference texture: the picture's pixels around the
  // close-up's region, as RGBA rows. A window of at most OBLIQUE.window
  // pixels a side rather than the whole picture: SwiftShader resolves
  // texture coordinates to a fraction of the texture's size, so a smaller
  // texture picks its texels closer to where the file's atlas does.
  const Window = (at, extent) => {
    const w = Math.min(OBLIQUE.window, extent);
    return [Math.max(0, Math.min(extent - w, at + region.side / 2 - w / 2)), w];
  };
  const [wx, ww] = Window(region.x, picture.width), [wy, wh] = Window(region.y, picture.height);
  const rgba = Buffer.alloc(ww * wh * 4, 255);
  for (let y = 0; y < wh; ++y) {
    for (let x = 0; x < ww; ++x) picture.pixels.copy(rgba, (y * ww + x) * 4, ((wy + y) * picture.width + wx + x) * 3, ((wy + y) * picture.width + wx + x) * 3 + 3);
  }
  const pages = options.files.map((file, i) => PageHtml({
    file: `/glb/${i}`, size, extent, clear: CLEAR, region: { x: region.x, y: region.y, side: region.side, magnify: CLOSE.magnify },
    oblique: OBLIQUE, filter: file.filter, picture: { x: wx, y: wy, width: ww, height: wh },
    unitsToPixels: UNITS_TO_PIXELS, cell: CELL,
  }));
  const setup = { picture, region, topReference: BoxScale(picture, crop.width, crop.height, options.scale) };

  const server = await StartServer(pages, options.files, rgba);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), 'vomesh-chromium-'));
  let context;
  const failures = [];
  try {
    context = await StartChromium(profile, origin, failures);
    for (const [i, file] of options.files.entries()) await CheckFile(context, origin, i, file, setup, options, failures);
  } finally {
    await context?.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  }
  for (const f of failures) console.log(`FAIL ${f}`);
  console.log(failures.length ? `${failures.length} check(s) failed` : 'render checks passed');
  return failures.length ? 1 : 0;
}

Main().then((status) => process.exit(status), (error) => {
  if (error instanceof CannotRun) console.error(`render.mjs: the render could not run: ${error.message}`);
  else console.error(`render.mjs: the render could not run: ${error.stack ?? error}`);
  process.exit(3);
});
