// Calls on the session bus through gdbus, and the bus's own service: who owns a name, and its
// process.
import { run, runOk } from './processes';

/** gdbus's arguments for a call of `method` (with its interface) on `object` of `dest`. */
export function gdbusCall(
  dest: string,
  object: string,
  method: string,
  ...args: string[]
): string[] {
  return [
    'call',
    '--session',
    '--dest',
    dest,
    '--object-path',
    object,
    '--method',
    method,
    ...args,
  ];
}

// A call of the bus's own org.freedesktop.DBus.<method>(name).
function busMethod(method: string, name: string): string[] {
  return gdbusCall(
    'org.freedesktop.DBus',
    '/org/freedesktop/DBus',
    `org.freedesktop.DBus.${method}`,
    name,
  );
}

export function nameHasOwner(env: NodeJS.ProcessEnv, name: string): boolean {
  return runOk('gdbus', busMethod('NameHasOwner', name), env).includes('true');
}

/** The process id of the name's owner; undefined when nobody owns it. */
export function ownerPid(env: NodeJS.ProcessEnv, name: string): number | undefined {
  const result = run('gdbus', busMethod('GetConnectionUnixProcessID', name), env);
  const pid = /\(uint32 (\d+),\)/.exec(result.stdout);
  return result.status === 0 && pid ? Number(pid[1]) : undefined;
}
