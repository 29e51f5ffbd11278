// Runs the glTF validator on one binary glTF file, offline: the file must
// hold everything it needs (a reference to an outside resource is reported
// as an issue, not fetched). Prints the validator's counts and the message
// of every error and warning; exits 0 only for no error and no warning.
// Infos and hints are counted but let through.
// usage: node validate.mjs <file.glb>
import { readFile } from 'node:fs/promises';
import { basename } from 'node:path';
import validator from 'gltf-validator';

const SEVERITY = ['error', 'warning', 'info', 'hint'];

const file = process.argv[2];
if (!file || process.argv.length > 3) {
  console.error('usage: node validate.mjs <file.glb>');
  process.exit(2);
}

const bytes = new Uint8Array(await readFile(file));
const report = await validator.validateBytes(bytes, {
  uri: basename(file),
  maxIssues: 0,  // no cap: every issue is counted and listed
  externalResourceFunction: (uri) => Promise.reject(new Error(`outside resource '${uri}' refused: the file must be self-contained`)),
});

const { issues, info } = report;
console.log(`validator ${report.validatorVersion}: ${file}`);
console.log(`mimeType: ${report.mimeType}`);
if (info) console.log(`generator: ${info.generator}`);
console.log(`numErrors: ${issues.numErrors}`);
console.log(`numWarnings: ${issues.numWarnings}`);
console.log(`numInfos: ${issues.numInfos}`);
console.log(`numHints: ${issues.numHints}`);
// Every error and warning; infos and hints only up to a few, as a large
// level can repeat one many times.
const NOTES_SHOWN = 10;
let notes = 0;
for (const m of issues.messages) {
  if (m.severity > 1 && ++notes > NOTES_SHOWN) continue;
  console.log(`${SEVERITY[m.severity]} ${m.code} at ${m.pointer ?? m.offset ?? '(file)'}: ${m.message}`);
}
if (notes > NOTES_SHOWN) console.log(`(${notes - NOTES_SHOWN} more infos or hints)`);
if (issues.truncated) console.log('(the validator cut its list of issues short)');

const ok = issues.numErrors === 0 && issues.numWarnings === 0;
console.log(ok ? 'valid: no error, no warning' : 'INVALID: errors or warnings above');
process.exit(ok ? 0 : 1);
