// The tests' server programs (tests/programs/) as children of the road, spoken to over their
// standard input and output.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { stopChild, waitFor } from './processes';

// A field of a request line as the server escaped it (tests/support/line_protocol.hpp) read back.
function unescapeField(field: string): string {
  return field.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_all, code: string) => {
    if (code === 't') return '\t';
    if (code === 'n') return '\n';
    if (code === 'r') return '\r';
    if (code.startsWith('x')) return String.fromCharCode(parseInt(code.slice(1), 16));
    return code;
  });
}

/**
 * A test server program as a child: it writes one line first, then takes commands ("WORD ARG" a
 * line), each answered with a line "ACK ..." or "ERR ..."; its other lines are kept in order. It
 * ends at the end of its input, so it never outlives the test.
 */
export class ServerChild {
  private readonly kept: string[] = [];
  private acked = 0;
  private sent = 0;

  private constructor(
    private readonly child: ChildProcess,
    readonly firstLine: string,
    lines: AsyncIterator<string>,
  ) {
    void (async () => {
      for (;;) {
        const next = await lines.next();
        if (next.done) return;
        if (next.value.startsWith('ACK ') || next.value.startsWith('ERR ')) this.acked += 1;
        else this.kept.push(next.value);
      }
    })();
  }

  static async start(
    program: string,
    args: string[],
    env: NodeJS.ProcessEnv,
    name: string,
  ): Promise<ServerChild> {
    const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
    const first = await Promise.race([
      lines.next(),
      new Promise<never>((_, reject) => child.once('error', reject)),
    ]);
    if (first.done) throw new Error(`${name} ended before it started`);
    return new ServerChild(child, first.value, lines);
  }

  async command(word: string, arg = '-'): Promise<void> {
    this.child.stdin!.write(`${word} ${arg}\n`);
    const want = ++this.sent;
    await waitFor(`the answer to ${word}`, () => this.acked >= want);
  }

  /** The fields of every request line ("REQ ..."), unescaped, oldest first. */
  requests(): string[][] {
    return this.kept
      .filter((line) => line.startsWith('REQ '))
      .map((line) => line.slice('REQ '.length).split('\t').map(unescapeField));
  }

  stop(): Promise<void> {
    const ended = stopChild(this.child);
    this.child.stdin!.end();
    return ended;
  }
}
