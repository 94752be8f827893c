// Starts oauth2-mock-server (an OAuth 2.0 server from npm, not written here) on a free
// loopback port and prints its address on the first line.
import { OAuth2Server } from 'oauth2-mock-server';

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
await server.start(0, '127.0.0.1');
console.log(server.issuer.url);
process.on('SIGTERM', async () => {
  await server.stop();
  process.exit(0);
});
