// A stand-in for the program's panel server: it serves the page and the logo
// under a random token, answers the state that the test sets, and records
// every action request so that the test can read it back.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';

export async function startPanelServer({ pagePath, logoPath }) {
  const token = randomBytes(16).toString('hex');
  const prefix = `/${token}/`;
  const page = readFileSync(pagePath);
  const logo = readFileSync(logoPath);

  const panel = {
    token,
    prefix,
    url: '',
    // The answer to every following state request.
    state: {},
    // 'json', or 'gone': the 404 that a later run of the program gives a
    // page that still holds an earlier run's token.
    stateMode: 'json',
    // 204, or 400 as for a refused action, or 'drop' to cut the connection.
    actionAnswer: 204,
    stateRequests: 0,
    // The answer to the Backups card's list, and how often it was asked.
    backups: { accounts: [] },
    backupsRequests: 0,
    // The answer to "Copy report".
    report: 'VRN Companion report\n',
    actions: [],
    held: null,

    // State requests wait until the returned function is called.
    holdState() {
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      panel.held = gate;
      return () => {
        panel.held = null;
        release();
      };
    },

    async stop() {
      await new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      });
    },
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://panel');
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      if (req.method === 'GET' && url.pathname === '/icons/item.png') {
        res.writeHead(200, { 'Content-Type': 'image/png' }).end(logo);
        return;
      }
      if (!url.pathname.startsWith(prefix)) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
        return;
      }
      const rest = url.pathname.slice(prefix.length);
      const headers = { 'Cache-Control': 'no-store' };
      if (req.method === 'GET' && rest === '') {
        res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' }).end(page);
      } else if (req.method === 'GET' && rest === 'logo.png') {
        res.writeHead(200, { ...headers, 'Content-Type': 'image/png' }).end(logo);
      } else if (req.method === 'GET' && rest === 'state') {
        panel.stateRequests++;
        if (panel.held) await panel.held;
        if (panel.stateMode === 'gone') {
          res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
        } else {
          res.writeHead(200, { ...headers, 'Content-Type': 'application/json' })
            .end(JSON.stringify(panel.state) + '\n');
        }
      } else if (req.method === 'GET' && rest === 'backups') {
        panel.backupsRequests++;
        res.writeHead(200, { ...headers, 'Content-Type': 'application/json' })
          .end(JSON.stringify(panel.backups) + '\n');
      } else if (req.method === 'GET' && rest === 'report') {
        res.writeHead(200, { ...headers, 'Content-Type': 'text/plain; charset=utf-8' }).end(panel.report);
      } else if (req.method === 'POST' && rest.startsWith('do/')) {
        panel.actions.push({
          name: rest.slice(3),
          arg: url.searchParams.get('arg'),
          query: url.search,
          header: req.headers['x-vrn-panel'],
          bodyLength: body.length,
          origin: req.headers.origin,
        });
        if (panel.actionAnswer === 'drop') res.socket.destroy();
        else if (panel.actionAnswer === 400) res.writeHead(400, headers).end('unknown action\n');
        else res.writeHead(204, headers).end();
      } else {
        res.writeHead(404, headers).end('404 page not found\n');
      }
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  panel.origin = `http://127.0.0.1:${server.address().port}`;
  panel.url = panel.origin + prefix;
  return panel;
}
