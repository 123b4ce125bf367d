// The account site and its authentication service (tests/programs/account_server) over HTTPS on
// loopback, and the build's feedback service played by the same program.
import { readFileSync } from 'node:fs';
import type { Desktop } from './desktop';
import { ACCOUNT_SERVER, FRONTEND_SETTINGS, PRODUCT_DOMAIN } from './paths';
import { ServerChild } from './server-child';

export const ACCOUNT_EMAIL = 'ada@example.com';
export const ACCOUNT_APIKEY = 'pk-test';

/** One request the account server read: method, target and what it carried. */
export interface AccountRequest {
  method: string;
  target: string;
  apikey: string;
  contentType: string;
  body: string;
  authorization: string;
}

export interface AccountServerOptions {
  apikey?: string;
  /** Where it listens: 127.0.0.1 on a port the system picks unless told. */
  address?: string;
  port?: number;
}

/** The account site and its authentication service, over HTTPS on loopback. */
export class AccountServer {
  readonly baseUrl: string;

  private constructor(private readonly server: ServerChild) {
    const port = /^PORT (\d+)$/.exec(server.firstLine);
    if (!port) throw new Error(`account server: ${server.firstLine}`);
    this.baseUrl = `https://account.${PRODUCT_DOMAIN}:${port[1]}`;
  }

  static async start(
    pki: string,
    env: NodeJS.ProcessEnv,
    options: AccountServerOptions = {},
  ): Promise<AccountServer> {
    const listen = [
      ...(options.address ? ['--address', options.address] : []),
      ...(options.port ? ['--port', String(options.port)] : []),
    ];
    const server = await ServerChild.start(
      ACCOUNT_SERVER,
      [
        '--pki',
        pki,
        '--domain',
        PRODUCT_DOMAIN,
        '--email',
        ACCOUNT_EMAIL,
        '--apikey',
        options.apikey ?? ACCOUNT_APIKEY,
        ...listen,
      ],
      env,
      'the account server',
    );
    try {
      return new AccountServer(server);
    } catch (error) {
      await server.stop();
      throw error;
    }
  }

  get authUrl(): string {
    return `${this.baseUrl}/auth-service`;
  }

  /** A live refresh token, as a signed-in session holds it. */
  addRefreshToken(token: string): Promise<void> {
    return this.server.command('SESSION', token);
  }

  /** Holds the next feedback filing (not its preflight) until openGate(gate). */
  holdFeedback(gate: string): Promise<void> {
    return this.server.command('HOLD', gate);
  }

  /** Lets every request held at the gate go on, and every later one pass. */
  openGate(gate: string): Promise<void> {
    return this.server.command('OPEN', gate);
  }

  /** The answer of the next feedback request (else an issue address on the server's own host). */
  answerFeedback(status: number, body: unknown): Promise<void> {
    const encoded = Buffer.from(JSON.stringify(body)).toString('base64url');
    return this.server.command('ISSUE', `${status} ${encoded}`);
  }

  /** Every request read so far, oldest first. */
  async requests(): Promise<AccountRequest[]> {
    await this.server.command('SYNC');
    return this.server
      .requests()
      .map(([method, target, apikey, contentType, body, authorization]) => ({
        method,
        target,
        apikey,
        contentType,
        body,
        authorization,
      }));
  }

  stop(): Promise<void> {
    return this.server.stop();
  }
}

/** The feedback service the page was built to call, and its public key. */
export interface FeedbackService {
  url: string;
  publishableKey: string;
  server: AccountServer;
}

/**
 * The build's feedback service, played by an account server on that service's host and port
 * (WebKit's resolver sends every *.localhost name to loopback; inside the private network the
 * standard https port is free).
 */
export async function startFeedbackService(desktop: Desktop): Promise<FeedbackService> {
  const settings = JSON.parse(readFileSync(FRONTEND_SETTINGS, 'utf8')) as {
    feedbackUrl: string;
    feedbackPublishableKey: string;
  };
  const url = new URL(settings.feedbackUrl);
  if (!url.hostname.endsWith('.localhost') || url.pathname !== '/auth-service') {
    throw new Error(`this build's feedback service is not one a test can play: ${url.href}`);
  }
  const server = await AccountServer.start(desktop.pki, desktop.env, {
    apikey: settings.feedbackPublishableKey,
    port: Number(url.port || 443),
  });
  return { url: settings.feedbackUrl, publishableKey: settings.feedbackPublishableKey, server };
}
