import { useCallback, useEffect, useReducer, useRef } from 'react';
import { err } from '../result';
import { safeIssueUrl, type FeedbackOutcome, type FeedbackSubmission } from './submit';

export const SUBMIT_FAILED_TEXT = 'Could not submit feedback. Please try again.';

// The last failure stays on show while the next try is on its way.
export type FeedbackSendState =
  | { phase: 'editing'; failure: string | null }
  | { phase: 'sending'; failure: string | null }
  | { phase: 'sent'; issueUrl: string | null };

export type FeedbackSendEvent = { type: 'send' } | { type: 'answered'; outcome: FeedbackOutcome };

export const FEEDBACK_SEND_START: FeedbackSendState = { phase: 'editing', failure: null };

// One send at a time; an answer counts only for the send it belongs to. A service that answers
// without its words (or with none at all) still gets a failure the user can read.
export function feedbackSendStep(
  state: FeedbackSendState,
  event: FeedbackSendEvent,
): FeedbackSendState {
  switch (event.type) {
    case 'send':
      return state.phase === 'editing' ? { phase: 'sending', failure: state.failure } : state;
    case 'answered':
      if (state.phase !== 'sending') return state;
      return event.outcome.ok
        ? { phase: 'sent', issueUrl: safeIssueUrl(event.outcome.value) }
        : { phase: 'editing', failure: event.outcome.error || SUBMIT_FAILED_TEXT };
  }
}

// A send that ends after its form has gone belongs to no form any more: its answer is dropped.
export function useFeedbackSend(
  submit: (submission: FeedbackSubmission) => Promise<FeedbackOutcome>,
  onSent: () => void,
) {
  const [state, dispatch] = useReducer(feedbackSendStep, FEEDBACK_SEND_START);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const send = useCallback(
    async (submission: FeedbackSubmission) => {
      dispatch({ type: 'send' });
      let outcome: FeedbackOutcome;
      try {
        outcome = await submit(submission);
      } catch {
        outcome = err(SUBMIT_FAILED_TEXT);
      }
      if (!shown.current) return;
      if (outcome.ok) onSent();
      dispatch({ type: 'answered', outcome });
    },
    [submit, onSent],
  );
  return { state, send };
}
