// The peer's half of bench/peer_bench.sh: Node.js doing what the host's
// benchmarks do, timed the same way.
//
//   node bench/peer.mjs serve             the local server: GET /small answers
//                                         "hello, world\n" (keep-alive); prints
//                                         its URL, then serves until killed
//   node bench/peer.mjs fetch URL ROUNDS  1,000 sequential fetch + text(), after
//                                         one outside the timing; ms per round
//   node bench/peer.mjs write DIR ROUNDS  1,000 awaited durable writes of a
//                                         100-key manifest; ms per round
//
// Each timed mode prints one line of JSON: {"rounds_ms": [...]}.
import { createServer } from 'node:http';
import { mkdir, open, rename, rm } from 'node:fs/promises';
import { join } from 'node:path';

const kCount = 1000;
const [mode, target, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 5);

async function timeRounds(run) {
  const times = [];
  for (let round = 0; round < rounds; ++round) {
    const start = performance.now();
    await run(round);
    times.push(performance.now() - start);
  }
  console.log(JSON.stringify({ rounds_ms: times }));
}

// The host's bench values: about 100 bytes of JSON text each; one in ten
// longer than the store keeps inline (null in the manifest, as the host's).
function valueOf(i) {
  return ('{"id":' + i + ',"theme":"dark","locale":"en-GB","flags":[1,2,3]').padEnd(98, ' ') + '}';
}

// The host store's durable replace: a new file beside the old one, written
// and synced, renamed over it, the folder synced.
async function writeAtomically(directory, name, text) {
  const temporary = join(directory, '.' + name + '.tmp-' + process.pid);
  const file = await open(temporary, 'wx');
  try {
    await file.writeFile(text);
    await file.sync();
  } finally {
    await file.close();
  }
  await rename(temporary, join(directory, name));
  const folder = await open(directory, 'r');
  try {
    await folder.sync();
  } finally {
    await folder.close();
  }
}

if (mode === 'serve') {
  const server = createServer((request, response) => {
    if (request.url !== '/small') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': 13 });
    response.end('hello, world\n');
  });
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => console.log('http://127.0.0.1:' + server.address().port + '/small'));
} else if (mode === 'fetch') {
  await (await fetch(target)).text();
  await timeRounds(async () => {
    for (let i = 0; i < kCount; ++i) await (await fetch(target)).text();
  });
} else if (mode === 'write') {
  const directory = join(target, 'peer-' + process.pid);
  await mkdir(directory, { recursive: true });
  const manifest = {};
  for (let i = 0; i < 100; ++i) manifest['user:' + i + ':settings'] = i % 10 === 0 ? null : valueOf(i);
  const key = 'user:1:settings';
  const value = valueOf(1).slice(0, 90);
  try {
    await timeRounds(async () => {
      for (let i = 0; i < kCount; ++i) {
        manifest[key] = value + i;
        await writeAtomically(directory, 'manifest.json', JSON.stringify(manifest));
      }
    });
  } finally {
    await rm(directory, { recursive: true, force: true });
  }
} else {
  console.error('usage: node bench/peer.mjs serve | fetch URL [ROUNDS] | write DIR [ROUNDS]');
  process.exit(2);
}
