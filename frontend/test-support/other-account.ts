// Programs run as another local account, the way a stranger on the machine runs them: setpriv to
// the account and nogroup, without supplementary groups. Only root can do that.
import { execFileSync } from 'node:child_process';
import { chmod, chown, copyFile } from 'node:fs/promises';
import { basename, join } from 'node:path';

export type OtherAccount = 'nobody';

// The file made over to the account, so that it can write there what we read.
export async function giveTo(account: OtherAccount, file: string): Promise<void> {
  const [uid, gid] = ['-u', '-g'].map((flag) =>
    Number(execFileSync('id', [flag, account], { encoding: 'utf8' })),
  );
  await chown(file, uid, gid);
}

// The command and arguments that start `program` as the account. It cannot reach into a checkout
// in a folder only we may enter (a home folder of mode 0700, a clone under mktemp -d), so it runs
// a copy in `dir`, a folder of the caller's that every account may then enter.
export async function otherAccountCommand(
  account: OtherAccount,
  program: string,
  dir: string,
): Promise<[string, string[]]> {
  const copy = join(dir, basename(program));
  await copyFile(program, copy);
  await chmod(copy, 0o755);
  await chmod(dir, 0o711);
  return ['setpriv', [`--reuid=${account}`, '--regid=nogroup', '--clear-groups', '--', copy]];
}
