// Drives `yolt --lsp` with a protocol client library through one editor session: initialize,
// didOpen of a document with an error, didChange, hover, completion, documents that read data
// files beside them and from the workspace folder, shutdown and exit; then a short session
// without a workspace root.
// Usage: node client_session.mjs PATH_TO_YOLT
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  CompletionRequest, DidChangeTextDocumentNotification, DidOpenTextDocumentNotification, ExitNotification,
  HoverRequest, InitializeRequest, InitializedNotification, PublishDiagnosticsNotification, ShutdownRequest,
  StreamMessageReader, StreamMessageWriter, createProtocolConnection,
} from 'vscode-languageserver-protocol/node.js';

const yolt = process.argv[2];
const workspace = mkdtempSync(join(tmpdir(), 'yolt-lsp-client-'));
writeFileSync(join(workspace, 'helpers.yolt'), '/// Twice the number.\nfn twice(x: int) -> int = x * 2\n');
mkdirSync(join(workspace, 'sub'));
writeFileSync(join(workspace, 'sub', 'd.csv'), 'region,amount\nnorth,12\n');
const documentUri = pathToFileURL(join(workspace, 'sub', 'book.yolt')).href;

const server = spawn(yolt, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'] });
let serverErrors = '';
server.stderr.on('data', (chunk) => { serverErrors += chunk; });
const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));

const connection = createProtocolConnection(new StreamMessageReader(server.stdout), new StreamMessageWriter(server.stdin));
const published = [];
let wake = null;
connection.onNotification(PublishDiagnosticsNotification.type, (params) => {
  published.push(params);
  if (wake) wake();
});
connection.listen();

// Without a root from the client, the server's working folder is the workspace folder: a
// server started in the workspace reads sub/d.csv for the document in sub/. Answers its exit code.
async function workingFolderSession() {
  const alone = spawn(yolt, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'], cwd: workspace });
  const done = new Promise((resolve) => alone.on('exit', (code) => resolve(code)));
  const link = createProtocolConnection(new StreamMessageReader(alone.stdout), new StreamMessageWriter(alone.stdin));
  const received = new Promise((resolve) => link.onNotification(PublishDiagnosticsNotification.type, resolve));
  link.listen();
  await link.sendRequest(InitializeRequest.type, { processId: process.pid, rootUri: null, capabilities: {} });
  await link.sendNotification(InitializedNotification.type, {});
  await link.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: documentUri, languageId: 'yolt', version: 1, text: 'let t = load("sub/d.csv")\nsum(t::amount)' },
  });
  assert.deepEqual((await received).diagnostics, []);
  await link.sendRequest(ShutdownRequest.type);
  await link.sendNotification(ExitNotification.type);
  const code = await done;
  link.dispose();
  return code;
}

async function nextDiagnostics() {
  while (published.length === 0) await new Promise((resolve) => { wake = resolve; });
  return published.shift();
}

// Replaces the document's whole text and waits for its diagnostics.
async function change(version, text) {
  await connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: documentUri, version }, contentChanges: [{ text }],
  });
  return nextDiagnostics();
}

const timer = setTimeout(() => {
  console.error('the session did not finish in time');
  server.kill('SIGKILL');
  process.exit(1);
}, 60000);

try {
  const init = await connection.sendRequest(InitializeRequest.type, {
    processId: process.pid,
    rootUri: pathToFileURL(workspace).href,
    workspaceFolders: null,
    capabilities: {},
  });
  assert.deepEqual(init.capabilities, { textDocumentSync: 1, hoverProvider: true, completionProvider: {} });
  await connection.sendNotification(InitializedNotification.type, {});

  // The error follows characters above U+FFFF: its character counts UTF-16 units, as
  // JavaScript's string indices do.
  const broken = 'let faces = "😀😀"\nfaces + nope';
  await connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: documentUri, languageId: 'yolt', version: 1, text: broken },
  });
  let diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.uri, documentUri);
  assert.equal(diagnostics.diagnostics.length, 1);
  const [diagnostic] = diagnostics.diagnostics;
  assert.equal(diagnostic.source, 'yoltrun');
  assert.equal(diagnostic.severity, 1);
  assert.equal(diagnostic.message, 'NameError: Unknown variable "nope".');
  const column = broken.split('\n')[1].indexOf('nope');
  assert.deepEqual(diagnostic.range, { start: { line: 1, character: column }, end: { line: 1, character: column + 4 } });

  const unicodeError = '"😀" + 1 + true';
  diagnostics = await change(2, unicodeError);
  assert.equal(diagnostics.diagnostics.length, 1);
  assert.equal(diagnostics.diagnostics[0].range.start.line, 0);
  assert.equal(diagnostics.diagnostics[0].range.start.character, unicodeError.indexOf('+'));

  // The project module lies in the workspace folder, one folder above the document.
  const fixed = 'import "helpers" as h\nlet label = "n = ${ round(2.5) }"\nh::twice(round(2.5))';
  diagnostics = await change(3, fixed);
  assert.deepEqual(diagnostics.diagnostics, []);

  const hover = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 2, character: 11 },
  });
  assert.equal(hover.contents.kind, 'markdown');
  assert.equal(hover.contents.value, '```yolt\nround(…)\n```\n\nbuilt-in function — 1–3 arguments');
  assert.deepEqual(hover.range, { start: { line: 2, character: 9 }, end: { line: 2, character: 14 } });

  // Inside an interpolated string the hover answers for the whole string.
  const inPart = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 1, character: fixed.split('\n')[1].indexOf('round') + 2 },
  });
  assert.equal(inPart.contents.value, 'script result type: `int`');
  const string = fixed.split('\n')[1];
  assert.deepEqual(inPart.range, {
    start: { line: 1, character: string.indexOf('"') }, end: { line: 1, character: string.lastIndexOf('"') + 1 },
  });

  const whole = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 2, character: 15 },
  });
  assert.equal(whole.contents.value, 'script result type: `int`');

  const items = await connection.sendRequest(CompletionRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 0, character: 0 },
  });
  assert.ok(Array.isArray(items));
  const labels = items.map((item) => item.label);
  assert.deepEqual(items.find((item) => item.label === 'round'), { label: 'round', kind: 3 });
  assert.deepEqual(items.find((item) => item.label === 'label'), { label: 'label', kind: 6 });
  assert.deepEqual([...labels].sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b)))), labels);

  // The file builtins are known: a data file beside the document is read for its columns,
  // and a broken import above the load is the diagnostic.
  const loading = 'let t = load("d.csv")\nlet total = sum(t::amount)\nsave(t, "copy.csv")';
  diagnostics = await change(4, loading);
  assert.deepEqual(diagnostics.diagnostics, []);
  assert.ok(!existsSync(join(workspace, 'sub', 'copy.csv')));
  diagnostics = await change(5, `import "nothere" as n\n${loading}`);
  assert.equal(diagnostics.diagnostics.length, 1);
  assert.match(diagnostics.diagnostics[0].message, /^ImportError: Unknown module "nothere"/);
  const loadHover = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 1, character: 9 },
  });
  assert.equal(loadHover.contents.value, '```yolt\nload(…)\n```\n\nbuilt-in function — 1–2 arguments');
  const withFiles = await connection.sendRequest(CompletionRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 0, character: 0 },
  });
  for (const name of ['load', 'save', 'print', 'input', 'args', 'open', 'schema_of', 'load_sheet', 'sheets', 'read_bytes', 'write_bytes']) {
    assert.deepEqual(withFiles.find((item) => item.label === name), { label: name, kind: 3 });
  }

  // A run from the workspace folder names the data as sub/d.csv: the server finds it there
  // too; only a path that neither the document's folder nor the workspace holds is reported,
  // as written.
  diagnostics = await change(6, 'let t = load("sub/d.csv")\nsum(t::amount)');
  assert.deepEqual(diagnostics.diagnostics, []);
  diagnostics = await change(7, 'let t = load("sub/gone.csv")');
  assert.equal(diagnostics.diagnostics.length, 1);
  assert.equal(diagnostics.diagnostics[0].message, 'TypeError: sub/gone.csv: No such file or directory');

  // The thirteen window functions inside extend, at top level and in a function body: the
  // server's check agrees with a run, and hover answers on the document.
  const calls = '"p", lag([v]), "q", lead([v], 1, 0), "rs", running_sum([v]), "lo", running_min([v]), '
    + '"hi", running_max([v]), "av", running_avg([v]), "al", running_all([ok]), "an", running_any([ok]), '
    + '"n", row_number(), "r", rank([v]), "dr", dense_rank([v], "desc"), "pr", percent_rank([v]), "b", ntile(2)';
  const windows = 'let t = table(column("g", "a", "a", "b"), column("v", 1, 2, 3), column("ok", true, false, true))\n'
    + `fn windows(t: table{g: text, v: int, ok: boolean}) -> int = rowcount(extend(t, array("g"), ${calls}))\n`
    + `let w = extend(t, array("g"), ${calls})\n`
    + 'windows(t) + rowcount(w)';
  diagnostics = await change(8, windows);
  assert.deepEqual(diagnostics.diagnostics, []);
  const windowHover = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: documentUri }, position: { line: 3, character: 0 },
  });
  assert.equal(windowHover.contents.value, 'script result type: `int`');

  assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
  await connection.sendNotification(ExitNotification.type);
  const code = await exited;
  assert.equal(serverErrors, '');
  assert.equal(code, 0);
  assert.equal(await workingFolderSession(), 0);
  console.log('lsp client session: 1 passed, 0 failed');
} catch (error) {
  console.error(error);
  if (serverErrors) console.error(`server standard error:\n${serverErrors}`);
  server.kill('SIGKILL');
  process.exitCode = 1;
} finally {
  clearTimeout(timer);
  connection.dispose();
  rmSync(workspace, { recursive: true, force: true });
}
