// The run's private network (tests/support/run-isolated --private-network): its own copies of
// /etc/hosts and of the system's CA bundle, which every program of the run reads.
import { appendFileSync, readFileSync } from 'node:fs';

/**
 * Makes `name` resolve to `address` for every program of this run (WebKit, Node, gio...), in the
 * private copy of /etc/hosts that tests/support/run-isolated --private-network gives the run.
 */
export function addHost(name: string, address = '127.0.0.1'): void {
  appendFileSync(privateFile('TESSARY_HOSTS_FILE'), `${address} ${name}\n`);
}

/**
 * Adds a CA to the run's private copy of the system's CA bundle, which the web view's TLS
 * (GnuTLS) reads as the system trust: the release build trusts it as it would any system CA.
 */
export function trustCa(caFile: string): void {
  appendFileSync(privateFile('TESSARY_TRUST_FILE'), `\n${readFileSync(caFile, 'utf8')}`);
}

function privateFile(variable: string): string {
  const file = process.env[variable];
  if (!file || process.env.TESSARY_PRIVATE_NETWORK !== '1') {
    throw new Error(
      `${variable} is not set: run inside tests/support/run-isolated --private-network`,
    );
  }
  return file;
}
