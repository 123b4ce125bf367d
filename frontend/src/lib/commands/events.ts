import { useEffect, useRef } from 'react';
import { tessary, type TessaryEvent } from './channel';
import type { EventName } from './calls';

export type Unlisten = () => void;

export function listenEvent<T>(
  name: EventName,
  handler: (event: TessaryEvent<T>) => void,
): Promise<Unlisten> {
  const core = tessary();
  if (!core?.event?.listen) return Promise.resolve(() => {});
  return core.event.listen(name, handler as (event: TessaryEvent) => void);
}

// Listens while the component is mounted; the latest handler always receives the events.
export function useEvent<T>(name: EventName, handler: (event: TessaryEvent<T>) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | undefined;
    listenEvent<T>(name, (event) => latest.current(event)).then(
      (stop) => {
        // Registration can finish after unmount; drop it at once then.
        if (mounted) unlisten = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [name]);
}
