import { useEffect, useState } from 'react';
import { appVersion, tessary } from '../commands';
import type { FeedbackDiagnostics } from './submit';

// Outside the launcher (a plain web page) the OS is not claimed.
export function detectOs(
  hasPlatform: boolean,
  userAgent: string,
): FeedbackDiagnostics['os'] | undefined {
  if (!hasPlatform) return undefined;
  const agent = userAgent.toLowerCase();
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('win')) return 'windows';
  return 'linux';
}

export function useFeedbackDiagnostics({
  appName,
  route,
}: {
  appName: string;
  route: string;
}): FeedbackDiagnostics {
  const [os] = useState(() => detectOs(tessary() !== undefined, navigator.userAgent));
  const [version, setVersion] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void appVersion().then((answer) => {
      if (live && answer.ok && typeof answer.value === 'string') setVersion(answer.value);
    });
    return () => {
      live = false;
    };
  }, []);
  return { appName, appVersion: version, os, route };
}
