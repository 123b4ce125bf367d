import { Bell, Contrast, Download, Power, RefreshCw, Trash2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Button, Field, Select, SettingsSection, Toggle } from '../../design';
import { useLaunchAtLogin } from '../../lib/autostart';
import { settingNotSavedText, useStoredSetting } from '../../lib/kv-store';
import {
  getProductByKey,
  installedVersion,
  PRODUCTS,
  runningProductKeys,
  useInstalledProducts,
  useProductHealth,
  type ProductEntry,
  type ProductKey,
} from '../../lib/products';
import { HIGH_CONTRAST_CODEC, HIGH_CONTRAST_KEY, setHighContrast } from '../../lib/shell';
import {
  CADENCE_CODEC,
  CADENCE_KEY,
  CHANNEL_CODEC,
  channelKey,
  getChannelMap,
  NOTIFICATIONS_CODEC,
  NOTIFICATIONS_KEY,
  setCadence,
  setChannel,
  useManualUpdateCheck,
  type ChannelMap,
  type UpdateCadence,
  type UpdateChannel,
} from '../../lib/updates';
import { UpdateDialog } from '../shared/UpdateDialog';
import { UninstallDialog } from './UninstallDialog';
import styles from './settings.module.css';

export const CADENCE_OPTIONS: readonly { value: UpdateCadence; label: string }[] = [
  { value: 'launch', label: 'On launch' },
  { value: 'hourly', label: 'Hourly' },
  { value: 'daily', label: 'Daily' },
  { value: 'manual', label: 'Manual only' },
];

const ICON = 16;

// At most one dialog is open, about one product.
type GeneralDialog =
  | { kind: 'none' }
  | { kind: 'update'; product: ProductEntry }
  | { kind: 'uninstall'; product: ProductEntry };

const NO_DIALOG: GeneralDialog = { kind: 'none' };

// Beside a setting whose latest write did not last: it holds for now, not after a restart.
function NotSaved({
  id,
  setting,
  reason,
  className = styles.error,
}: {
  id: string;
  setting: string;
  reason?: string;
  className?: string;
}) {
  if (reason === undefined) return null;
  return (
    <p data-testid={`setting-not-saved-${id}`} className={className} role="alert">
      {settingNotSavedText(setting, reason)}
    </p>
  );
}

export function HighContrastToggle() {
  const contrast = useStoredSetting(HIGH_CONTRAST_KEY, HIGH_CONTRAST_CODEC, {
    write: setHighContrast,
  });
  return (
    <>
      <Toggle
        checked={contrast.value}
        label="High contrast"
        description="Lifts secondary text and borders for low-vision use. Applies across the app and persists between sessions."
        onChange={contrast.set}
      />
      <NotSaved id="high-contrast" setting="high contrast setting" reason={contrast.notKept} />
    </>
  );
}

function NotificationsToggle() {
  const notifications = useStoredSetting(NOTIFICATIONS_KEY, NOTIFICATIONS_CODEC);
  return (
    <>
      <Toggle
        checked={notifications.value}
        onChange={notifications.set}
        label="Update notifications"
        description="Shows a native notification when an update is available for one of your products."
      />
      <NotSaved
        id="notifications"
        setting="update notifications setting"
        reason={notifications.notKept}
      />
    </>
  );
}

function LaunchAtLoginToggle() {
  const [launchAtLogin, changeLaunchAtLogin] = useLaunchAtLogin();
  return (
    <Toggle
      checked={launchAtLogin}
      onChange={changeLaunchAtLogin}
      label="Launch Tessary on login"
      description="Keeps you signed in across every product from the moment you log in."
    />
  );
}

type ManualCheck = ReturnType<typeof useManualUpdateCheck>;

function UpdatesSection({
  manual: { check, run },
  channels,
  onGetUpdate,
}: {
  manual: ManualCheck;
  channels: ChannelMap;
  onGetUpdate: (product: ProductEntry) => void;
}) {
  const cadence = useStoredSetting(CADENCE_KEY, CADENCE_CODEC, { write: setCadence });
  return (
    <SettingsSection title="Updates" icon={<Download size={ICON} />}>
      <p className={styles.text}>
        Check for newer versions of your Tessary products. The launcher also checks in the
        background.
      </p>
      <div className={styles.fields}>
        <Field label="Check automatically">
          <Select
            data-testid="update-cadence"
            value={cadence.value}
            onChange={(event) => cadence.set(CADENCE_CODEC.decode(event.target.value))}
          >
            {CADENCE_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </Select>
        </Field>
        <Button
          data-testid="check-updates-button"
          disabled={check.phase === 'checking'}
          onClick={() => void run(channels)}
        >
          {check.phase === 'checking' ? 'Checking\u2026' : 'Check for updates'}
        </Button>
      </div>
      <NotSaved id="cadence" setting="update cadence" reason={cadence.notKept} />
      {check.phase === 'done' && (
        <div data-testid="update-check-result" role="status">
          {check.kind === 'message' ? (
            <p className={styles.text}>{check.text}</p>
          ) : (
            <ul className={styles.list}>
              {check.offered.map((row) => (
                <li key={row.key} className={styles.listRow}>
                  <span>
                    {row.name} {'\u2014'} {row.latest} available
                  </span>
                  <button
                    type="button"
                    className={styles.linkButton}
                    data-testid={`get-update-${row.key}`}
                    onClick={() => onGetUpdate(getProductByKey(row.key))}
                  >
                    Get update
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </SettingsSection>
  );
}

function ChannelRow({
  product,
  onChoose,
}: {
  product: ProductEntry;
  onChoose: (channel: UpdateChannel) => void;
}) {
  const channel = useStoredSetting(channelKey(product.key), CHANNEL_CODEC, {
    write: (next, store) => setChannel(product.key, next, store),
  });
  return (
    <li className={`${styles.listRow} ${styles.wraps}`}>
      <span>{product.name}</span>
      <Select
        aria-label={`${product.name} update channel`}
        data-testid={`channel-${product.key}`}
        value={channel.value}
        onChange={(event) => {
          const next = CHANNEL_CODEC.decode(event.target.value);
          channel.set(next);
          onChoose(next);
        }}
      >
        <option value="stable">Stable</option>
        <option value="beta">Beta</option>
      </Select>
      <NotSaved
        id={`channel-${product.key}`}
        setting={`${product.name} update channel`}
        reason={channel.notKept}
        className={`${styles.error} ${styles.rowNote}`}
      />
    </li>
  );
}

function InstalledSection({
  installed,
  onUninstall,
}: {
  installed: readonly ProductKey[];
  onUninstall: (product: ProductEntry) => void;
}) {
  return (
    <SettingsSection title="Installed products" icon={<Trash2 size={ICON} />}>
      <p className={styles.text}>
        Remove a product from this machine. You can reinstall it any time from the dashboard.
      </p>
      <ul className={styles.list} data-testid="installed-products">
        {installed.map((key) => {
          const product = getProductByKey(key);
          return (
            <li key={key} className={styles.listRow}>
              <span>
                {product.name} {'\u2014'} {installedVersion(product)}
              </span>
              <button
                type="button"
                className={`${styles.linkButton} ${styles.danger}`}
                data-testid={`uninstall-${key}`}
                onClick={() => onUninstall(product)}
              >
                Uninstall
              </button>
            </li>
          );
        })}
      </ul>
    </SettingsSection>
  );
}

export function GeneralTab() {
  const { statuses, installed, reload } = useInstalledProducts();
  const health = useProductHealth();
  const manual = useManualUpdateCheck();
  const [dialog, setDialog] = useState<GeneralDialog>(NO_DIALOG);
  // The channel map as the rows below show it: read at mount, then each choice. The manual check
  // uses it, a choice whose write has not finished or was not kept included, never a fresh read.
  const [channels, setChannels] = useState<ChannelMap>(getChannelMap);
  const running = useMemo(
    () => runningProductKeys((key) => statuses?.[key], health),
    [statuses, health],
  );
  const close = () => setDialog(NO_DIALOG);

  return (
    <div data-testid="settings-general-tab" className={styles.tab}>
      <UpdatesSection
        manual={manual}
        channels={channels}
        onGetUpdate={(product) => setDialog({ kind: 'update', product })}
      />

      <SettingsSection title="Update channel" icon={<RefreshCw size={ICON} />}>
        <p className={styles.text}>
          Choose which release track each product updates from. Beta offers newer builds sooner.
        </p>
        <ul className={styles.list} data-testid="update-channels">
          {PRODUCTS.map((product) => (
            <ChannelRow
              key={product.key}
              product={product}
              onChoose={(channel) => setChannels((shown) => ({ ...shown, [product.key]: channel }))}
            />
          ))}
        </ul>
      </SettingsSection>

      {installed.length > 0 && (
        <InstalledSection
          installed={installed}
          onUninstall={(product) => setDialog({ kind: 'uninstall', product })}
        />
      )}

      <SettingsSection title="Startup" icon={<Power size={ICON} />}>
        <LaunchAtLoginToggle />
      </SettingsSection>

      <SettingsSection title="Notifications" icon={<Bell size={ICON} />}>
        <NotificationsToggle />
      </SettingsSection>

      <SettingsSection title="Accessibility" icon={<Contrast size={ICON} />}>
        <HighContrastToggle />
      </SettingsSection>

      <UpdateDialog
        queue={dialog.kind === 'update' ? [dialog.product] : null}
        versions={manual.offered}
        runningKeys={running}
        onClose={close}
        onUpdated={reload}
      />
      <UninstallDialog
        product={dialog.kind === 'uninstall' ? dialog.product : null}
        onClose={close}
        onUninstalled={reload}
      />
    </div>
  );
}
