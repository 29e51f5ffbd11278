// Opens a binary glTF file of vomesh with three.js's GLTFLoader in headless
// Chromium and checks what a viewer shows:
// - every material as loaded is rough, not metallic, one-sided and textured,
//   every normal points upwards, and the loaded mesh spans exactly the
//   level's grid (its extent follows from the size of the classic picture);
// - an orthographic view from straight above, framing that extent, looks
//   like the classic picture level_tex.pnm cropped to the mesh and scaled
//   down (see BOUNDS);
// - the view from straight below is empty: the triangles face up and
//   three.js culls back faces.
// The page comes from a local server on 127.0.0.1 and loads three.js from
// node_modules; Chromium (Debian's) gets flags that keep it off the network,
// and any request to another host is refused and fails the run.
// usage: node render.mjs <file.glb> <level_tex.pnm> [--scale N] [--save-top FILE.png]
//   --scale N     picture pixels per rendered pixel, 1, 2, 4, 8 or 16
//                 (default 4); the mesh spans 16 picture pixels per grid step
//   --save-top F  also writes the view from above as a PNG file
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
// The whole run, browser start included, must end within this; a hung
// browser fails the test instead of stalling it.
const RUN_TIMEOUT_MS = 180_000;
const CLEAR = [255, 0, 255];  // magenta: where no triangle is drawn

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

function Usage(message) {
  console.error(`render.mjs: ${message}`);
  console.error('usage: node render.mjs <file.glb> <level_tex.pnm> [--scale N] [--save-top FILE.png]');
  process.exit(2);
}

function ParseArguments(argv) {
  const options = { scale: 4, saveTop: null, files: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--scale') options.scale = Number(argv[++i]);
    else if (argv[i] === '--save-top') options.saveTop = argv[++i];
    else if (argv[i].startsWith('--')) Usage(`unknown option '${argv[i]}'`);
    else options.files.push(argv[i]);
  }
  if (options.files.length !== 2) Usage('two files expected');
  if (![1, 2, 4, 8, 16].includes(options.scale)) Usage('--scale must be 1, 2, 4, 8 or 16');
  if (options.saveTop === undefined) Usage('--save-top needs a file name');
  return options;
}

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
    if (rgba[i * 4] === CLEAR[0] && rgba[i * 4 + 1] === CLEAR[1] && rgba[i * 4 + 2] === CLEAR[2]) ++clear;
  }
  largest.sort();
  const Percentile = (p) => largest[Math.min(n - 1, Math.floor(p * n))];
  return { meanAbs: sum / (3 * n), p50: Percentile(0.5), p99: Percentile(0.99), max: largest[n - 1], clear };
}

// The page: loads three.js and the file, checks the materials and the
// geometry as loaded, then offers one render per view. window.harness is
// set once the module has run; its `loaded` promise settles with the facts
// about the file, or fails with the loader's error.
function PageHtml(size, extent) {
  return `<!doctype html>
<html><head><meta charset="utf-8">
<style>html, body { margin: 0; background: #000; } canvas { display: block; }</style>
<script type="importmap">
{ "imports": { "three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/" } }
</script>
</head><body>
<canvas id="view" width="${size.width}" height="${size.height}"></canvas>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

const SIZE = ${JSON.stringify(size)};
const EXTENT = ${JSON.stringify(extent)};
const CLEAR = ${JSON.stringify(CLEAR)};

async function Load() {
  const gltf = await new GLTFLoader().loadAsync('/level.glb');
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
      let down = 0;
      for (let k = 0; k < normal.count; ++k) if (!(normal.getY(k) > 0)) ++down;
      if (down) problems.push('primitive ' + i + ': ' + down + ' of ' + normal.count + ' normals do not point up');
    }
    if (!g.getAttribute('uv')) problems.push('primitive ' + i + ': no texture coordinates');
    vertices += g.getAttribute('position').count;
    triangles += (g.index ? g.index.count : g.getAttribute('position').count) / 3;
    // Unlit: the texture's colour is what a pixel shows, so the view from
    // above can be held against the picture. Same map, same (front) side.
    mesh.material = new THREE.MeshBasicMaterial({ map: m.map });
  }
  if (meshes.length === 0) problems.push('no mesh in the scene');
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
  renderer.setSize(SIZE.width, SIZE.height, false);
  renderer.setClearColor(new THREE.Color().setRGB(CLEAR[0] / 255, CLEAR[1] / 255, CLEAR[2] / 255, THREE.SRGBColorSpace), 1);
  // An orthographic camera whose frustum is the mesh's extent, seen from
  // above (below) along y; up is -z, so +z runs down the screen from above.
  const halfW = (EXTENT.xmax - EXTENT.xmin) / 2, halfH = (EXTENT.zmax - EXTENT.zmin) / 2;
  const cx = (EXTENT.xmin + EXTENT.xmax) / 2, cz = (EXTENT.zmin + EXTENT.zmax) / 2;
  const camera = new THREE.OrthographicCamera(-halfW, halfW, halfH, -halfH, 1, 20);
  camera.up.set(0, 0, -1);

  // Draws the view and reads it back: RGBA rows from the top, base64.
  function Render(view) {
    camera.position.set(cx, view === 'top' ? 10 : -10, cz);
    camera.lookAt(cx, 0, cz);
    camera.updateProjectionMatrix();
    renderer.render(scene, camera);
    const copy = document.createElement('canvas');
    copy.width = SIZE.width;
    copy.height = SIZE.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const rgba = context.getImageData(0, 0, SIZE.width, SIZE.height).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 0x8000) text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
    return btoa(text);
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

// Serves the page, three.js's files and the GLB; nothing else.
async function StartServer(page, glb) {
  const threeRoot = dirname(dirname(fileURLToPath(import.meta.resolve('three'))));
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    try {
      let body, type;
      if (url.pathname === '/') [body, type] = [page, 'text/html'];
      else if (url.pathname === '/level.glb') [body, type] = [glb, 'model/gltf-binary'];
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

async function Main() {
  const options = ParseArguments(process.argv.slice(2));
  const [glbFile, ppmFile] = options.files;
  const glb = await readFile(glbFile);
  const picture = ParsePpm(await readFile(ppmFile), ppmFile);
  if (picture.width % 64 || picture.height % 64) throw new Error(`${ppmFile}: ${picture.width}x${picture.height} is not whole cells of 64 x 64`);
  const width = picture.width / 64, height = picture.height / 64;
  // The mesh spans grid columns 0 .. 4 * width - 1, 16 picture pixels and
  // 0.1 units apart: picture pixels [0, 64 * width - 16), x from
  // -0.2 * width to 0.2 * width - 0.1; likewise rows and z.
  const crop = { width: picture.width - 16, height: picture.height - 16 };
  const size = { width: crop.width / options.scale, height: crop.height / options.scale };
  const extent = {
    xmin: -0.2 * width, xmax: (4 * width - 1 - 2 * width) * 0.1,
    zmin: -0.2 * height, zmax: (4 * height - 1 - 2 * height) * 0.1,
  };
  console.log(`level ${width} x ${height} cells; view ${size.width} x ${size.height} pixels, ${options.scale} x ${options.scale} picture pixels each`);

  const server = await StartServer(PageHtml(size, extent), glb);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), 'vomesh-chromium-'));
  let context;
  const failures = [];
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      timeout: 60_000,
      viewport: { width: Math.max(size.width, 64), height: Math.max(size.height, 64) },
      deviceScaleFactor: 1,
      args: [
        '--no-sandbox', '--enable-unsafe-swiftshader',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-quic', '--disable-extensions',
      ],
    });
    // Only the local server answers; anything else is a failure.
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + '/')) return route.continue();
      failures.push(`the page asked for ${url}`);
      return route.abort();
    });
    const page = context.pages()[0] ?? await context.newPage();
    page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') console.error(`page ${message.type()}: ${message.text()}`);
    });
    page.setDefaultTimeout(120_000);
    await page.goto(origin + '/');
    await page.waitForFunction(() => window.harness !== undefined);
    const facts = await page.evaluate(() => window.harness.loaded);
    console.log(`three.js r${facts.three} on ${facts.renderer}`);
    console.log(`loaded: ${facts.primitives} primitive(s), ${facts.vertices} vertices, ${facts.triangles} triangles, textures ${facts.maps.join(', ')}`);
    for (const p of facts.problems) failures.push(p);

    const top = Buffer.from(await page.evaluate(() => window.harness.render('top')), 'base64');
    if (options.saveTop) {
      const url = await page.evaluate(() => window.harness.png());
      await writeFile(options.saveTop, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
      console.log(`view from above written to ${options.saveTop}`);
    }
    const reference = BoxScale(picture, crop.width, crop.height, options.scale);
    const d = Compare(top, reference);
    console.log(`from above vs picture: mean |difference| ${d.meanAbs.toFixed(3)} (bound ${BOUNDS.meanAbs}), ` +
                `99th percentile ${d.p99.toFixed(1)} (bound ${BOUNDS.p99}), median ${d.p50.toFixed(1)}, largest ${d.max.toFixed(1)}, ` +
                `${d.clear} pixel(s) of clear colour`);
    if (d.meanAbs > BOUNDS.meanAbs) failures.push(`view from above: mean difference ${d.meanAbs.toFixed(3)} over ${BOUNDS.meanAbs}`);
    if (d.p99 > BOUNDS.p99) failures.push(`view from above: 99th percentile ${d.p99.toFixed(1)} over ${BOUNDS.p99}`);

    const bottom = Buffer.from(await page.evaluate(() => window.harness.render('bottom')), 'base64');
    let drawn = 0;
    for (let i = 0; i < bottom.length; i += 4) {
      if (bottom[i] !== CLEAR[0] || bottom[i + 1] !== CLEAR[1] || bottom[i + 2] !== CLEAR[2]) ++drawn;
    }
    console.log(`from below: ${drawn} of ${bottom.length / 4} pixels drawn (must be 0: back faces are culled)`);
    if (drawn) failures.push(`view from below: ${drawn} pixels drawn, so some triangles face down`);
  } finally {
    await context?.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  }
  for (const f of failures) console.log(`FAIL ${f}`);
  console.log(failures.length ? `${failures.length} check(s) failed` : 'render checks passed');
  return failures.length ? 1 : 0;
}

const watchdog = setTimeout(() => {
  console.error(`render.mjs: no result within ${RUN_TIMEOUT_MS / 1000} s`);
  process.exit(1);
}, RUN_TIMEOUT_MS);
watchdog.unref();
Main().then((status) => process.exit(status), (error) => {
  console.error(`render.mjs: ${error.stack ?? error}`);
  process.exit(1);
});
