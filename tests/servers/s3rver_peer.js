// The npm fake S3 server "s3rver" on 127.0.0.1 for the host's S3 interoperability test: one bucket "books" with
// the objects of OBJECTS_FILE (JSON {key: body}), put before the port is published.
// Usage: node s3rver_peer.js DATA_DIR PORT_FILE OBJECTS_FILE
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const S3rver = require(path.join(__dirname, '..', 'e2e', 'node_modules', 's3rver'));

const [dataDir, portFile, objectsFile] = process.argv.slice(2);

function put(port, key, body) {
  const encoded = key.split('/').map(encodeURIComponent).join('/');
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, method: 'PUT', path: `/books/${encoded}`, headers: { 'Content-Length': Buffer.byteLength(body) } },
      (response) => {
        response.resume();
        response.on('end', () => (response.statusCode === 200 ? resolve() : reject(new Error(`PUT ${key}: ${response.statusCode}`))));
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

async function main() {
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: dataDir,
    vhostBuckets: false,
    configureBuckets: [{ name: 'books' }],
  });
  const { port } = await server.run();
  const objects = JSON.parse(fs.readFileSync(objectsFile, 'utf8'));
  // A few PUTs at a time: a thousand one after the other take too long on a busy machine.
  const entries = Object.entries(objects);
  for (let i = 0; i < entries.length; i += 32) {
    await Promise.all(entries.slice(i, i + 32).map(([key, body]) => put(port, key, body)));
  }
  fs.writeFileSync(`${portFile}.tmp`, `${port}\n`);
  fs.renameSync(`${portFile}.tmp`, portFile);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
