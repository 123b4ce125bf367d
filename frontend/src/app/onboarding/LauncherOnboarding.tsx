import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  LAUNCHER_JOURNEY_PERSIST_KEY,
  LAUNCHER_JOURNEY_STEPS,
  setWelcomeKeyGuard,
  tourMayRun,
  useCoachAnchors,
  useFirstVisit,
  useJourney,
  type WelcomePhase,
} from '../../lib/onboarding';
import { CoachMark } from './CoachMark';
import { WelcomeModal } from './WelcomeModal';

// The first-run welcome, then the coach tour over the home page.
export function LauncherOnboarding() {
  const navigate = useNavigate();
  const { firstVisit, markVisited } = useFirstVisit();
  const [phase, setPhase] = useState<WelcomePhase>('idle');
  const [welcomeFinished, setWelcomeFinished] = useState(false);
  // Whether this page load began as a first visit, decided once the marker is known.
  const startedAsFirstVisit = useRef<boolean | null>(null);
  if (startedAsFirstVisit.current === null && firstVisit !== null) {
    startedAsFirstVisit.current = firstVisit;
  }

  useEffect(() => {
    if (firstVisit && phase === 'idle') setPhase('welcome');
  }, [firstVisit, phase]);

  const welcomeActive = phase === 'welcome';
  useEffect(() => {
    setWelcomeKeyGuard(welcomeActive);
    return () => setWelcomeKeyGuard(false);
  }, [welcomeActive]);

  const finish = (then?: () => void) => {
    markVisited();
    setPhase('done');
    setWelcomeFinished(true);
    then?.();
  };

  const { anchors, gridReady } = useCoachAnchors();
  const run = tourMayRun({
    gridReady,
    welcomeActive,
    welcomeFinished,
    startedAsFirstVisit: firstVisit === null ? null : startedAsFirstVisit.current,
  });
  const tour = useJourney({
    persistKey: LAUNCHER_JOURNEY_PERSIST_KEY,
    steps: LAUNCHER_JOURNEY_STEPS,
    run,
  });

  return (
    <>
      <WelcomeModal
        open={welcomeActive}
        onPrimary={() => finish(() => navigate('/'))}
        onDismiss={() => finish()}
      />
      {tour && <CoachMark view={tour} anchor={anchors[tour.step.anchor] ?? null} />}
    </>
  );
}
