import { ArrowLeft, RefreshCw } from 'lucide-react';
import { Fragment, useEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { Button } from '../../../design';
import type {
  ConfigureProviderBody,
  EffectiveAiSettings,
  OperationsValues,
} from '../../../lib/bridge-client';
import { hostedInferenceView, type SettingsActionResult } from '../../../lib/ai-settings';
import { buildSettings } from '../../../lib/config';
import { AutonomySettingsSection } from './AutonomySettingsSection';
import { GovernanceSummary } from './GovernanceSummary';
import { HostedInferenceSection } from './HostedInferenceSection';
import { OperationsSettingsSection } from './OperationsSettingsSection';
import { ProviderSettingsSection } from './ProviderSettingsSection';
import styles from './ai.module.css';

type Action<A extends unknown[]> = (...args: A) => Promise<SettingsActionResult>;

export interface NimbraSettingsSurfaceProps {
  settings: EffectiveAiSettings | undefined;
  loading: boolean;
  error: string | undefined;
  onRefresh: () => Promise<void>;
  onConfigureProvider: Action<[ConfigureProviderBody]>;
  onRemoveCredential: Action<[string]>;
  onTestConnection: Action<[string]>;
  onTestCapability: Action<[string]>;
  onRevealTarget: Action<[string]>;
  onSetAutonomy: Action<[string]>;
  onSetCapabilityOverride: Action<[boolean]>;
  onSetOperations: Action<[OperationsValues]>;
  onStopAllRuns: Action<[]>;
  // Null: nothing to say (the user cancelled the save dialog).
  onExportSupportBundle: () => Promise<SettingsActionResult | null>;
  onReturnToNimbra: () => void;
  hostName: string;
  organizationControls: ReactNode;
}

function isTyping(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(
    target.type,
  );
}

function accountHost(): string {
  try {
    return new URL(buildSettings.accountUrl).hostname;
  } catch {
    return '';
  }
}

export function NimbraSettingsSurface(props: NimbraSettingsSurfaceProps) {
  const { settings, loading, error, onRefresh, onReturnToNimbra } = props;
  const back = useRef(onReturnToNimbra);
  useEffect(() => {
    back.current = onReturnToNimbra;
  });

  // Bubble phase on the window, so dialogs and fields that handle Escape themselves come first.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || isTyping(event.target)) return;
      event.preventDefault();
      back.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A change that the bridge accepted is shown only once the settings have been read again.
  const thenRefresh =
    <A extends unknown[]>(handler: Action<A>): Action<A> =>
    async (...args) => {
      const result = await handler(...args);
      if (result.success) await onRefresh();
      return result;
    };

  const hosted = hostedInferenceView(settings);
  const links = [
    ['Provider', 'nimbra-provider'],
    ...(hosted ? [['Hosted', 'nimbra-hosted-inference']] : []),
    ['Approval', 'nimbra-autonomy'],
    ['Operations', 'nimbra-operations'],
    ['Organization', 'nimbra-organization'],
    ['Governance', 'nimbra-governance'],
  ];
  const jump = (id: string) => (event: MouseEvent) => {
    event.preventDefault();
    document.getElementById(id)?.scrollIntoView({ block: 'start' });
  };

  let body: ReactNode;
  if (settings) {
    const sections: [string, ReactNode][] = [
      [
        'provider',
        <ProviderSettingsSection
          settings={settings}
          onConfigureProvider={thenRefresh(props.onConfigureProvider)}
          onRemoveCredential={thenRefresh(props.onRemoveCredential)}
          onTestConnection={props.onTestConnection}
          onTestCapability={thenRefresh(props.onTestCapability)}
          onRevealTarget={props.onRevealTarget}
        />,
      ],
      ...(hosted
        ? ([['hosted', <HostedInferenceSection view={hosted} />]] as [string, ReactNode][])
        : []),
      [
        'autonomy',
        <AutonomySettingsSection
          settings={settings}
          onSetAutonomy={thenRefresh(props.onSetAutonomy)}
          onSetCapabilityOverride={thenRefresh(props.onSetCapabilityOverride)}
        />,
      ],
      [
        'operations',
        <OperationsSettingsSection
          settings={settings}
          onSetOperations={thenRefresh(props.onSetOperations)}
          onStopAllRuns={props.onStopAllRuns}
          onExportSupportBundle={props.onExportSupportBundle}
        />,
      ],
      ['organization', props.organizationControls],
      ['governance', <GovernanceSummary settings={settings} accountHost={accountHost()} />],
    ];
    // Keyed by name, so a section keeps its typed state when the hosted one comes or goes.
    body = sections.map(([name, section], index) => (
      <Fragment key={name}>
        {index > 0 && <hr className={styles.divider} />}
        {section}
      </Fragment>
    ));
  } else if (error !== undefined && !loading) {
    body = (
      <div role="alert" className={styles.unavailable}>
        <h3 className={styles.sectionTitle}>Nimbra settings are unavailable</h3>
        <p className={styles.text}>{error}</p>
        <Button onClick={() => void onRefresh()}>Try again</Button>
      </div>
    );
  } else {
    body = (
      <div data-testid="nimbra-settings-loading" className={styles.loadingBars} aria-busy="true">
        <div className={styles.placeholder} />
        <div className={styles.placeholder} />
        <div className={styles.placeholder} />
      </div>
    );
  }

  return (
    <div className={styles.surface} data-testid="nimbra-settings-surface">
      <header className={styles.surfaceHead}>
        <button
          type="button"
          className={styles.backButton}
          aria-label="Return to Nimbra"
          title="Return to Nimbra"
          onClick={onReturnToNimbra}
        >
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <div className={styles.surfaceTitles}>
          <h2 className={styles.surfaceTitle}>
            Nimbra settings <span className={styles.chip}>{props.hostName}</span>
          </h2>
          <p className={styles.text}>
            One effective configuration for inference, data boundaries, and approval behavior on
            this device.
          </p>
          <p className={styles.note}>Press Esc to return to Nimbra.</p>
        </div>
        <Button
          icon={
            <RefreshCw size={14} aria-hidden="true" className={loading ? styles.spin : undefined} />
          }
          disabled={loading}
          onClick={() => void onRefresh()}
        >
          Refresh
        </Button>
      </header>
      <nav aria-label="Nimbra settings sections" className={styles.sectionBar}>
        {links.map(([label, id]) => (
          <a key={id} href={`#${id}`} onClick={jump(id)}>
            {label}
          </a>
        ))}
      </nav>
      {body}
    </div>
  );
}
