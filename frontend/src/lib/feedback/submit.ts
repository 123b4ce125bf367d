import { buildSettings } from '../config';
import { TIMED_OUT, withinTime } from '../time-limit';
import { err, ok, type Result } from '../result';

export type FeedbackCategory = 'bug' | 'feature' | 'question' | 'other';

export interface FeedbackDiagnostics {
  appName: string;
  appVersion?: string;
  os?: 'windows' | 'macos' | 'linux';
  route: string;
}

// What the dialog hands over; only the two flags travel, no screenshot or log is gathered.
export interface FeedbackSubmission {
  category: FeedbackCategory;
  message: string;
  email?: string;
  diagnostics: FeedbackDiagnostics;
  includeScreenshot: boolean;
  includeLogs: boolean;
}

// The filed issue's address, or the text to show.
export type FeedbackOutcome = Result<string, string>;

export interface FeedbackService {
  // The authentication service's base address; empty means this build sends no feedback.
  url: string;
  // Its public (publishable) key, meant to ship inside clients; may be empty.
  publishableKey: string;
}

export const FEEDBACK_NOT_CONFIGURED =
  "Feedback isn't configured for this build. Please email us instead.";
export const FEEDBACK_UNREACHABLE =
  "Couldn't reach the feedback service. Check your connection and try again.";
export const FEEDBACK_TOO_MANY = 'Too many submissions. Please try again later.';
export const FEEDBACK_FAILED = "Couldn't submit feedback. Please try again later.";
export const FEEDBACK_TIMED_OUT =
  "The feedback service didn't answer in time. Please try again later.";

// The whole send, from the request to the last byte of the answer.
export const FEEDBACK_TIME_LIMIT_MS = 30_000;

export function feedbackReportBody(submission: FeedbackSubmission, installId: string) {
  const email = submission.email?.trim() ?? '';
  const { diagnostics } = submission;
  return {
    category: submission.category,
    message: submission.message.trim(),
    ...(email === '' ? {} : { email }),
    app: diagnostics.appName,
    appVersion: diagnostics.appVersion || 'unknown',
    os: diagnostics.os || 'unknown',
    route: diagnostics.route,
    installId,
    diagnostics: {
      includeScreenshot: submission.includeScreenshot,
      includeLogs: submission.includeLogs,
    },
  };
}

const DEFAULT_SERVICE: FeedbackService = {
  url: buildSettings.feedbackUrl,
  publishableKey: buildSettings.feedbackPublishableKey,
};

export async function submitFeedback(
  submission: FeedbackSubmission,
  { installId }: { installId: string },
  service: FeedbackService = DEFAULT_SERVICE,
  fetcher: typeof fetch = (input, init) => fetch(input, init),
): Promise<FeedbackOutcome> {
  if (service.url === '') return err(FEEDBACK_NOT_CONFIGURED);
  const address = `${service.url.replace(/\/$/, '')}/functions/v1/issue-forward`;
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (service.publishableKey !== '') {
    headers.apikey = service.publishableKey;
    headers.Authorization = `Bearer ${service.publishableKey}`;
  }
  const body = JSON.stringify(feedbackReportBody(submission, installId));
  const outcome = await withinTime(
    (signal) => sendReport(fetcher, address, { method: 'POST', headers, body, signal }),
    FEEDBACK_TIME_LIMIT_MS,
  );
  return outcome === TIMED_OUT ? err(FEEDBACK_TIMED_OUT) : outcome;
}

async function sendReport(
  fetcher: typeof fetch,
  address: string,
  init: RequestInit,
): Promise<FeedbackOutcome> {
  let response: Response;
  try {
    response = await fetcher(address, init);
  } catch {
    return err(FEEDBACK_UNREACHABLE);
  }
  if (response.status === 429) return err(FEEDBACK_TOO_MANY);
  if (response.status < 200 || response.status > 299) return err(FEEDBACK_FAILED);
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    return err(FEEDBACK_FAILED);
  }
  const issueUrl = (answer as { issueUrl?: unknown } | null)?.issueUrl;
  if (typeof issueUrl !== 'string' || issueUrl === '') return err(FEEDBACK_FAILED);
  return ok(issueUrl);
}

// The issue address comes from a remote service: only a well-formed https address is offered as
// a link, in its parsed form.
export function safeIssueUrl(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}
