import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  feedbackSendStep,
  SUBMIT_FAILED_TEXT,
  useFeedbackSend,
  type FeedbackSendEvent,
  type FeedbackSendState,
} from './send';
import type { FeedbackOutcome, FeedbackSubmission } from './submit';

const editing = (failure: string | null = null): FeedbackSendState => ({
  phase: 'editing',
  failure,
});
const sending = (failure: string | null = null): FeedbackSendState => ({
  phase: 'sending',
  failure,
});
const answered = (outcome: unknown): FeedbackSendEvent => ({
  type: 'answered',
  outcome: outcome as FeedbackOutcome,
});
const SEND: FeedbackSendEvent = { type: 'send' };
const ISSUE = 'https://issues.example/t/42';

describe('feedback send steps', () => {
  it.each<[string, FeedbackSendState, FeedbackSendEvent, FeedbackSendState]>([
    ['a first send', editing(), SEND, sending()],
    ['a retry keeps the last failure shown', editing('down'), SEND, sending('down')],
    ['a second send while one is out', sending(), SEND, sending()],
    [
      'a send after it went',
      { phase: 'sent', issueUrl: null },
      SEND,
      { phase: 'sent', issueUrl: null },
    ],
    [
      'success',
      sending('down'),
      answered({ ok: true, value: ISSUE }),
      { phase: 'sent', issueUrl: ISSUE },
    ],
    [
      'success with a plain-http issue',
      sending(),
      answered({ ok: true, value: 'http://x.example/1' }),
      { phase: 'sent', issueUrl: null },
    ],
    [
      'success without an issue',
      sending(),
      answered({ ok: true }),
      { phase: 'sent', issueUrl: null },
    ],
    [
      'a failure in the service words',
      sending(),
      answered({ ok: false, error: 'rate limited' }),
      editing('rate limited'),
    ],
    [
      'a failure without words',
      sending(),
      answered({ ok: false, error: '' }),
      editing(SUBMIT_FAILED_TEXT),
    ],
    ['an answer of nothing', sending('old'), answered({}), editing(SUBMIT_FAILED_TEXT)],
    ['an answer with no send out', editing(), answered({ ok: true, value: ISSUE }), editing()],
  ])('%s', (_case, state, event, next) => {
    expect(feedbackSendStep(state, event)).toEqual(next);
  });
});

describe('sending feedback', () => {
  const submission = { message: 'It broke twice.' } as FeedbackSubmission;

  it.each([
    ['a thrown submit', () => Promise.reject(new Error('offline')), editing(SUBMIT_FAILED_TEXT), 0],
    [
      'a success',
      async () => ({ ok: true as const, value: ISSUE }),
      { phase: 'sent', issueUrl: ISSUE },
      1,
    ],
  ])('after %s the state is the answer', async (_case, submit, state, sentCalls) => {
    const onSent = vi.fn();
    const { result } = renderHook(() => useFeedbackSend(submit, onSent));
    await act(() => result.current.send(submission));
    expect(result.current.state).toEqual(state);
    expect(onSent).toHaveBeenCalledTimes(sentCalls);
  });

  it('drops an answer that arrives after the form has gone', async () => {
    let answer!: (outcome: FeedbackOutcome) => void;
    const onSent = vi.fn();
    const submit = () => new Promise<FeedbackOutcome>((resolve) => (answer = resolve));
    const { result, unmount } = renderHook(() => useFeedbackSend(submit, onSent));
    let sent!: Promise<void>;
    act(() => {
      sent = result.current.send(submission);
    });
    expect(result.current.state).toEqual(sending());
    unmount();
    answer({ ok: true, value: ISSUE });
    await sent;
    expect(onSent).not.toHaveBeenCalled();
  });
});
