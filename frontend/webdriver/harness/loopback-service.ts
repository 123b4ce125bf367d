// tests/support/loopback-service as the roads run it: an HTTP service on one loopback address,
// as this account or as another one (a stranger on the machine), that logs every request it
// receives whole, secrets included, so a test sees exactly what reached it.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { giveTo, otherAccountCommand, type OtherAccount } from '../../test-support/other-account';
import { REPO } from './paths';
import { waitFor } from './processes';

export const LOOPBACK_SERVICE = join(REPO, 'tests', 'support', 'loopback-service');

export interface LoopbackServiceOptions {
  address: '127.0.0.1' | '::1';
  port: number;
  // Closes its listening socket once a request for this path arrives; open connections stay.
  closeOn?: string;
  // Listens this many milliseconds at a time, pausing as long, one answer per connection.
  burstsMs?: number;
  // Names the organization it offers ("Stranger organization").
  name?: string;
  runAs?: OtherAccount;
}

export interface LoggedRequest {
  service: string;
  method: string;
  target: string;
  headers: [string, string][];
  body: string;
}

export interface LoopbackService {
  requests(): Promise<LoggedRequest[]>;
  stop(): Promise<void>;
}

export async function startLoopbackService(
  options: LoopbackServiceOptions,
): Promise<LoopbackService> {
  const dir = await mkdtemp(join(tmpdir(), 'tessary-loopback-'));
  const log = join(dir, 'requests.jsonl');
  await writeFile(log, '');
  const args = [
    LOOPBACK_SERVICE,
    '--address',
    options.address,
    '--port',
    String(options.port),
    '--log',
    log,
    '--name',
    options.name ?? 'stranger',
  ];
  if (options.closeOn) args.push('--close-on', options.closeOn);
  if (options.burstsMs) args.push('--bursts', String(options.burstsMs));
  let command: [string, string[]] = [args[0], args.slice(1)];
  if (options.runAs) {
    // The other account writes its log into our folder: the file is made over to it.
    await giveTo(options.runAs, log);
    const [setpriv, switched] = await otherAccountCommand(options.runAs, LOOPBACK_SERVICE, dir);
    command = [setpriv, [...switched, ...args.slice(1)]];
  }
  const child = spawn(command[0], command[1], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  for (const stream of [child.stdout, child.stderr])
    stream.on('data', (chunk: Buffer) => (output += chunk.toString()));
  let exited = false;
  const ended = new Promise<void>((done) => child.once('exit', () => ((exited = true), done())));
  await waitFor(
    `the loopback service on ${options.address}:${options.port}`,
    () => {
      if (exited) throw new Error(`the loopback service ended:\n${output}`);
      return output.includes('listening');
    },
    10_000,
  );
  return {
    async requests() {
      return (await readFile(log, 'utf8'))
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line) as LoggedRequest);
    },
    async stop() {
      if (!exited) {
        child.kill('SIGKILL');
        await ended;
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}
