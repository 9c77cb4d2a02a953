// Loopback stand-ins for the outside hosts the panel page asks for (the CDN
// that serves Vue and the web-font service), behaving the way hostile clinic
// networks treat those hosts. Only loopback addresses are ever used.
import { createServer } from 'node:net';

// The outside hosts the page reaches for: the CDN, the web-font service's
// style sheet and its font files.
export const OUTSIDE_HOSTS = ['cdn.jsdelivr.net', 'fonts.googleapis.com', 'fonts.gstatic.com'];

// The ways a network can fail to deliver them. `standIn` is what answers in
// place of the hosts:
//   silent      accepts connections and never sends a byte (a firewall that
//               drops the answers);
//   closed      nothing listens, connections are refused;
//   trickle     sends one byte a second: the start of a TLS record announcing
//               16 KiB, then filler, so the handshake never completes;
//   unresolved  the names do not resolve (no address for them at all).
export const HOSTILE_NETWORKS = [
  { name: 'outside hosts accept and never answer', standIn: 'silent' },
  { name: 'outside hosts refuse connections', standIn: 'closed' },
  { name: 'outside hosts trickle one byte a second', standIn: 'trickle' },
  { name: 'outside host names do not resolve', standIn: 'unresolved' },
];

const TRICKLE_START = [0x16, 0x03, 0x03, 0x40, 0x00];

// A random address in 127.0.0.0/8 away from 127.0.0.1, so that a stand-in on
// a fixed port (HTTPS, DNS) never meets another program's listener.
export function randomLoopbackAddress() {
  const octet = () => 2 + Math.floor(Math.random() * 250);
  return `127.${octet()}.${octet()}.${octet()}`;
}

// Starts the stand-in of kind `standIn` on `host`:`port` (port 0 for any free
// port; for `closed`, a free port is found and left closed). Resolves to
// { host, port, close() }; `unresolved` has no address (host null).
export async function startStandIn(standIn, { host = '127.0.0.1', port = 0 } = {}) {
  if (standIn === 'unresolved') return { host: null, port: null, close: async () => {} };
  const sockets = new Set();
  const timers = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    if (standIn !== 'trickle') return;
    let sent = 0;
    const timer = setInterval(() => {
      if (socket.destroyed) {
        clearInterval(timer);
        timers.delete(timer);
        return;
      }
      socket.write(Buffer.from([sent < TRICKLE_START.length ? TRICKLE_START[sent] : 0x41]));
      sent += 1;
    }, 1000);
    timers.add(timer);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = { host, port: server.address().port };
  const close = () =>
    new Promise((resolve) => {
      for (const timer of timers) clearInterval(timer);
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    });
  if (standIn === 'closed') {
    await close();
    return { ...address, close: async () => {} };
  }
  return { ...address, close };
}
