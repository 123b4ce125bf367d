import { Globe, HardDriveDownload, LifeBuoy } from 'lucide-react';
import { useMemo, useState } from 'react';
import {
  Button,
  Field,
  Modal,
  ModalFooter,
  Select,
  SettingsSection,
  TextInput,
} from '../../design';
import { DIAGNOSTICS_ERROR_TEXT, useDiagnosticsExport } from '../../lib/diagnostics';
import { useProductHealth } from '../../lib/products';
import { proxyNotSavedText, useProxyForm } from '../../lib/proxy';
import {
  SIDELOAD_CHECKSUM_PLACEHOLDER,
  SIDELOAD_REJECTED_TEXT,
  sideloadDialogDescription,
  sideloadDialogTitle,
  sideloadFailedText,
  sideloadVerifiedText,
  useSideload,
} from '../../lib/sideload';
import { useOnlineStatus } from '../../lib/shell';
import styles from './settings.module.css';

function ProxySection() {
  const { fields, edit, save, clear, state } = useProxyForm();
  return (
    <SettingsSection title="Proxy" icon={<Globe size={16} />}>
      <p className={styles.text}>
        Route update checks and downloads through your organization's HTTP(S) proxy. A proxy is
        configuration, not a failure mode.
      </p>
      <div className={styles.fields}>
        <Field label="Scheme">
          <Select
            data-testid="proxy-scheme"
            value={fields.scheme}
            onChange={(event) =>
              edit({ scheme: event.target.value === 'https' ? 'https' : 'http' })
            }
          >
            <option value="http">http</option>
            <option value="https">https</option>
          </Select>
        </Field>
        <Field label="Host" className={styles.grow}>
          <TextInput
            data-testid="proxy-host"
            placeholder="proxy.corp.example"
            value={fields.host}
            onChange={(event) => edit({ host: event.target.value })}
          />
        </Field>
        <Field label="Port">
          <TextInput
            className={styles.port}
            data-testid="proxy-port"
            inputMode="numeric"
            placeholder="8080"
            value={fields.port}
            onChange={(event) => edit({ port: event.target.value })}
          />
        </Field>
      </div>
      <div className={styles.actions}>
        <Button variant="primary" data-testid="proxy-save" onClick={save}>
          Save proxy
        </Button>
        <Button data-testid="proxy-clear" onClick={clear}>
          Use direct connection
        </Button>
        {state.phase === 'saved' && (
          <span data-testid="proxy-saved" className={styles.ok} role="status">
            Saved.
          </span>
        )}
      </div>
      {state.phase === 'not-saved' && (
        <p data-testid="proxy-not-saved" className={styles.error} role="alert">
          {proxyNotSavedText(state.reason)}
        </p>
      )}
    </SettingsSection>
  );
}

export interface SideloadConfirmDialogProps {
  open: boolean;
  bundlePath: string;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

export function SideloadConfirmDialog({
  open,
  bundlePath,
  onOpenChange,
  onConfirm,
}: SideloadConfirmDialogProps) {
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      size="md"
      title={sideloadDialogTitle(bundlePath)}
      description={sideloadDialogDescription(bundlePath)}
    >
      <ModalFooter>
        <Button onClick={() => onOpenChange(false)}>Cancel</Button>
        <Button
          variant="danger"
          data-testid="sideload-confirm"
          onClick={() => {
            onConfirm();
            onOpenChange(false);
          }}
        >
          Install
        </Button>
      </ModalFooter>
    </Modal>
  );
}

function SideloadSection() {
  const sideload = useSideload();
  const [confirming, setConfirming] = useState(false);
  const { state } = sideload;
  const verifying = state.phase === 'verifying';
  return (
    <SettingsSection title="Air-gapped install" icon={<HardDriveDownload size={16} />}>
      <p className={styles.text}>
        Install a product bundle transferred in on disk. The bundle is verified against its
        published SHA-256 before it runs {'\u2014'} the same integrity check as an online download.
        A bundle that fails verification is never installed.
      </p>
      <div className={styles.actions}>
        <Button
          data-testid="sideload-pick"
          disabled={sideload.picking || verifying}
          onClick={() => void sideload.choose()}
        >
          Choose bundle{'\u2026'}
        </Button>
        {sideload.path !== '' && (
          <span data-testid="sideload-path" className={styles.mono}>
            {sideload.path}
          </span>
        )}
      </div>
      <Field label="Expected SHA-256 (lowercase hex)">
        <TextInput
          mono
          data-testid="sideload-checksum"
          placeholder={SIDELOAD_CHECKSUM_PLACEHOLDER}
          spellCheck={false}
          disabled={verifying}
          value={sideload.checksum}
          onChange={(event) => sideload.setChecksum(event.target.value)}
        />
      </Field>
      <div className={styles.actions}>
        <Button
          variant="primary"
          data-testid="sideload-install"
          disabled={!sideload.canStart}
          onClick={() => setConfirming(true)}
        >
          {verifying ? 'Verifying\u2026' : 'Verify & install'}
        </Button>
      </div>
      {state.phase === 'installed' && (
        <p data-testid="sideload-result-ok" className={styles.ok} role="status">
          {sideloadVerifiedText(state.sizeBytes)}
        </p>
      )}
      {state.phase === 'rejected' && (
        <p data-testid="sideload-result-rejected" className={styles.error} role="alert">
          {SIDELOAD_REJECTED_TEXT}
        </p>
      )}
      {state.phase === 'failed' && (
        <p data-testid="sideload-result-failed" className={styles.error} role="alert">
          {sideloadFailedText(state.reason)}
        </p>
      )}
      <SideloadConfirmDialog
        open={confirming}
        bundlePath={sideload.path}
        onOpenChange={setConfirming}
        onConfirm={() => void sideload.start()}
      />
    </SettingsSection>
  );
}

function DiagnosticsSection() {
  const health = useProductHealth();
  const { online } = useOnlineStatus();
  const context = useMemo(() => ({ online, health }), [online, health]);
  const { state, start } = useDiagnosticsExport(context);
  return (
    <SettingsSection title="Diagnostics" icon={<LifeBuoy size={16} />}>
      <p className={styles.text}>
        Export a support bundle: app versions, Bridge health, and effective config. Secrets are
        stripped and it is written locally {'\u2014'} nothing is sent anywhere.
      </p>
      <div className={styles.actions}>
        <Button
          data-testid="diagnostics-export"
          icon={<LifeBuoy size={14} aria-hidden="true" />}
          disabled={state.phase === 'building'}
          onClick={() => void start()}
        >
          {state.phase === 'building' ? 'Building\u2026' : 'Export diagnostics'}
        </Button>
      </div>
      {state.phase === 'done' && (
        <p data-testid="diagnostics-done" className={styles.ok} role="status">
          Saved to {state.path}
        </p>
      )}
      {state.phase === 'error' && (
        <p data-testid="diagnostics-error" className={styles.error} role="alert">
          {DIAGNOSTICS_ERROR_TEXT}
        </p>
      )}
    </SettingsSection>
  );
}

export function EnterpriseTab() {
  return (
    <div data-testid="settings-enterprise-tab" className={styles.tab}>
      <ProxySection />
      <SideloadSection />
      <DiagnosticsSection />
    </div>
  );
}
