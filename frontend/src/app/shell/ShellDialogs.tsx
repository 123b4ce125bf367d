import { useCallback } from 'react';
import { useLocation } from 'react-router';
import {
  submitFeedback,
  useFeedbackDiagnostics,
  useInstallId,
  type FeedbackSubmission,
} from '../../lib/feedback';
import { HelpFeedbackModal } from '../feedback/HelpFeedbackModal';
import { LauncherOnboarding } from '../onboarding/LauncherOnboarding';
import { resolveRoute } from '../routes';

export interface ShellDialogsProps {
  helpOpen: boolean;
  onHelpOpenChange: (open: boolean) => void;
}

// The dialogs the shell keeps above every page besides the palette: the help and feedback
// dialog (opened by the palette's "Help") and the first-run guidance.
export function ShellDialogs({ helpOpen, onHelpOpenChange }: ShellDialogsProps) {
  const { pathname } = useLocation();
  const diagnostics = useFeedbackDiagnostics({
    appName: 'Tessary',
    route: resolveRoute(pathname).path,
  });
  const installId = useInstallId();
  const submit = useCallback(
    (submission: FeedbackSubmission) => submitFeedback(submission, { installId }),
    [installId],
  );
  return (
    <>
      <HelpFeedbackModal
        open={helpOpen}
        onOpenChange={onHelpOpenChange}
        diagnostics={diagnostics}
        onSubmit={submit}
      />
      <LauncherOnboarding />
    </>
  );
}
