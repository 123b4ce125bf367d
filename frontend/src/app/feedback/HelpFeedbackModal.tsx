import { ExternalLink } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import {
  Button,
  Field,
  Modal,
  ModalFooter,
  Select,
  TextArea,
  TextInput,
  Toggle,
  UnopenedAddress,
} from '../../design';
import {
  useFeedbackSend,
  type FeedbackCategory,
  type FeedbackDiagnostics,
  type FeedbackOutcome,
  type FeedbackSubmission,
} from '../../lib/feedback';
import { useExternalLink } from '../../lib/links';
import styles from './HelpFeedbackModal.module.css';

export const HELP_FEEDBACK_MIN_MESSAGE_LENGTH = 10;

const CATEGORIES: readonly { value: FeedbackCategory; label: string }[] = [
  { value: 'bug', label: 'Bug' },
  { value: 'feature', label: 'Feature' },
  { value: 'question', label: 'Question' },
  { value: 'other', label: 'Other' },
];

export interface HelpFeedbackModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  diagnostics: FeedbackDiagnostics;
  onSubmit: (submission: FeedbackSubmission) => Promise<FeedbackOutcome>;
}

// The form lives only while the dialog is open, so every close starts the next one afresh.
function FeedbackForm({
  diagnostics,
  onSubmit,
  onSent,
  onClose,
}: Omit<HelpFeedbackModalProps, 'open' | 'onOpenChange'> & {
  onSent: () => void;
  onClose: () => void;
}) {
  const [category, setCategory] = useState<FeedbackCategory>('bug');
  const [message, setMessage] = useState('');
  const [email, setEmail] = useState('');
  const [includeScreenshot, setIncludeScreenshot] = useState(false);
  const [includeLogs, setIncludeLogs] = useState(false);
  const { state, send } = useFeedbackSend(onSubmit, onSent);
  const issueLink = useExternalLink();
  const sending = state.phase === 'sending';

  const ready = message.trim().length >= HELP_FEEDBACK_MIN_MESSAGE_LENGTH && !sending;

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!ready) return;
    await send({
      category,
      message: message.trim(),
      ...(email.trim() === '' ? {} : { email: email.trim() }),
      diagnostics,
      includeScreenshot,
      includeLogs,
    });
  };

  if (state.phase === 'sent') {
    const issueUrl = state.issueUrl;
    return (
      <div className={styles.form}>
        <p className={styles.text}>We'll follow up if we need more detail.</p>
        {issueUrl !== null && (
          <a
            className={styles.link}
            href={issueUrl}
            onClick={(event) => {
              // Only the system browser opens it, through the launcher's checked opener.
              event.preventDefault();
              void issueLink.follow(issueUrl);
            }}
          >
            View your issue <ExternalLink size={12} aria-hidden="true" />
          </a>
        )}
        {issueLink.unopened !== null && <UnopenedAddress address={issueLink.unopened} />}
        <ModalFooter>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </ModalFooter>
      </div>
    );
  }

  const value = (text: string | undefined) => (text ? text : 'unknown');
  return (
    // The message's length is the one rule: the browser's own checks (an e-mail address it finds
    // malformed) never hold a report back.
    <form className={styles.form} noValidate onSubmit={(event) => void submit(event)}>
      <Field label="Category">
        <Select
          value={category}
          onChange={(event) => setCategory(event.target.value as FeedbackCategory)}
        >
          {CATEGORIES.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </Select>
      </Field>
      <Field
        label="Message"
        hint={<>(required, min {HELP_FEEDBACK_MIN_MESSAGE_LENGTH} characters)</>}
      >
        <TextArea
          rows={4}
          placeholder={'Describe what happened\u2026'}
          value={message}
          onChange={(event) => setMessage(event.target.value)}
        />
      </Field>
      <Field label="Email" hint="(optional)">
        <TextInput
          type="email"
          placeholder="you@example.com"
          value={email}
          onChange={(event) => setEmail(event.target.value)}
        />
      </Field>
      <div className={styles.attached}>
        <span className={styles.attachedHead}>Attached automatically</span>
        <dl className={styles.context}>
          <dt>App</dt>
          <dd>{value(diagnostics.appName)}</dd>
          <dt>Version</dt>
          <dd>{value(diagnostics.appVersion)}</dd>
          <dt>OS</dt>
          <dd>{value(diagnostics.os)}</dd>
          <dt>Route</dt>
          <dd>{value(diagnostics.route)}</dd>
        </dl>
        <Toggle
          checked={includeScreenshot}
          onChange={setIncludeScreenshot}
          label="Include a screenshot"
        />
        <Toggle checked={includeLogs} onChange={setIncludeLogs} label="Include recent logs" />
      </div>
      {state.failure !== null && (
        <p role="alert" className={styles.error}>
          {state.failure}
        </p>
      )}
      <ModalFooter>
        <Button onClick={onClose}>Cancel</Button>
        <Button type="submit" variant="primary" disabled={!ready}>
          {sending ? 'Sending\u2026' : state.failure !== null ? 'Try again' : 'Send feedback'}
        </Button>
      </ModalFooter>
    </form>
  );
}

export function HelpFeedbackModal({
  open,
  onOpenChange,
  diagnostics,
  onSubmit,
}: HelpFeedbackModalProps) {
  const [sent, setSent] = useState(false);
  const change = (next: boolean) => {
    if (!next) setSent(false);
    onOpenChange(next);
  };
  return (
    <Modal
      open={open}
      onOpenChange={change}
      size="md"
      title={sent ? 'Thanks \u2014 we got it' : 'Help & feedback'}
      description={
        sent
          ? 'Your feedback was sent and turned into a tracked issue.'
          : "Tell us what's working or what's broken. The context below is attached so we can reproduce it."
      }
    >
      {open && (
        <FeedbackForm
          diagnostics={diagnostics}
          onSubmit={onSubmit}
          onSent={() => setSent(true)}
          onClose={() => change(false)}
        />
      )}
    </Modal>
  );
}
