import { Bell, Contrast, Download, Power, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button, Field, Select, SettingsSection, Toggle } from '../../design';
import { useLaunchAtLogin } from '../../lib/autostart';
import { settingNotSavedText, useSettingWrites } from '../../lib/kv-store';
import {
  checkAllProducts,
  getProductByKey,
  installedVersion,
  PRODUCTS,
  runningProductKeys,
  useProductHealth,
  type ProductEntry,
  type ProductKey,
} from '../../lib/products';
import { getHighContrast, HIGH_CONTRAST_KEY, setHighContrast } from '../../lib/shell';
import {
  CADENCE_KEY,
  channelKey,
  getCadence,
  getChannelMap,
  installedProductKeys,
  NOTIFICATIONS_KEY,
  readNotificationsEnabled,
  setCadence,
  setChannel,
  useManualUpdateCheck,
  writeNotificationsEnabled,
  type UpdateCadence,
  type UpdateChannel,
} from '../../lib/updates';
import { UpdateDialog } from '../home/UpdateDialog';
import { UninstallDialog } from './UninstallDialog';
import styles from './settings.module.css';

export const CADENCE_OPTIONS: readonly { value: UpdateCadence; label: string }[] = [
  { value: 'launch', label: 'On launch' },
  { value: 'hourly', label: 'Hourly' },
  { value: 'daily', label: 'Daily' },
  { value: 'manual', label: 'Manual only' },
];

const ICON = 16;

// Beside a setting whose latest write did not last: it holds for now, not after a restart.
function NotSaved({ id, setting, reason }: { id: string; setting: string; reason?: string }) {
  if (reason === undefined) return null;
  return (
    <p data-testid={`setting-not-saved-${id}`} className={styles.error} role="alert">
      {settingNotSavedText(setting, reason)}
    </p>
  );
}

export function HighContrastToggle() {
  const [on, setOn] = useState(() => getHighContrast());
  const { notKept, track } = useSettingWrites();
  return (
    <>
      <Toggle
        checked={on}
        label="High contrast"
        description="Lifts secondary text and borders for low-vision use. Applies across the app and persists between sessions."
        onChange={(next) => {
          track(HIGH_CONTRAST_KEY, setHighContrast(next));
          setOn(next);
        }}
      />
      <NotSaved
        id="high-contrast"
        setting="high contrast setting"
        reason={notKept[HIGH_CONTRAST_KEY]}
      />
    </>
  );
}

export function GeneralTab() {
  const [launchAtLogin, changeLaunchAtLogin] = useLaunchAtLogin();
  const [notifications, setNotifications] = useState(() => readNotificationsEnabled());
  const [cadence, setShownCadence] = useState<UpdateCadence>(() => getCadence());
  const [channels, setChannels] = useState(() => getChannelMap());
  const { check, offered, run: runCheck } = useManualUpdateCheck();
  const [installed, setInstalled] = useState<ProductKey[]>([]);
  const [updating, setUpdating] = useState<ProductEntry | null>(null);
  const [removing, setRemoving] = useState<ProductEntry | null>(null);
  const health = useProductHealth();
  const { notKept, track } = useSettingWrites();

  const refreshInstalled = useCallback(() => {
    void installedProductKeys(checkAllProducts).then(setInstalled);
  }, []);
  useEffect(refreshInstalled, [refreshInstalled]);

  const installedKey = installed.join(',');
  const running = useMemo(
    () =>
      runningProductKeys(
        (key) => (installedKey.split(',').includes(key) ? 'installed' : 'not-installed'),
        health,
      ),
    [installedKey, health],
  );

  return (
    <div data-testid="settings-general-tab" className={styles.tab}>
      <SettingsSection title="Updates" icon={<Download size={ICON} />}>
        <p className={styles.text}>
          Check for newer versions of your Tessary products. The launcher also checks in the
          background.
        </p>
        <div className={styles.fields}>
          <Field label="Check automatically">
            <Select
              data-testid="update-cadence"
              value={cadence}
              onChange={(event) => {
                const next = event.target.value as UpdateCadence;
                track(CADENCE_KEY, setCadence(next));
                setShownCadence(next);
              }}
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
            onClick={() => void runCheck(channels)}
          >
            {check.phase === 'checking' ? 'Checking\u2026' : 'Check for updates'}
          </Button>
        </div>
        <NotSaved id="cadence" setting="update cadence" reason={notKept[CADENCE_KEY]} />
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
                      onClick={() => setUpdating(getProductByKey(row.key))}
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

      <SettingsSection title="Update channel" icon={<RefreshCw size={ICON} />}>
        <p className={styles.text}>
          Choose which release track each product updates from. Beta offers newer builds sooner.
        </p>
        <ul className={styles.list} data-testid="update-channels">
          {PRODUCTS.map((product) => (
            <li key={product.key} className={styles.listRow}>
              <span>{product.name}</span>
              <Select
                aria-label={`${product.name} update channel`}
                data-testid={`channel-${product.key}`}
                value={channels[product.key]}
                onChange={(event) => {
                  const next: UpdateChannel = event.target.value === 'beta' ? 'beta' : 'stable';
                  track(channelKey(product.key), setChannel(product.key, next));
                  setChannels((current) => ({ ...current, [product.key]: next }));
                }}
              >
                <option value="stable">Stable</option>
                <option value="beta">Beta</option>
              </Select>
            </li>
          ))}
        </ul>
        {PRODUCTS.map((product) => (
          <NotSaved
            key={product.key}
            id={`channel-${product.key}`}
            setting={`${product.name} update channel`}
            reason={notKept[channelKey(product.key)]}
          />
        ))}
      </SettingsSection>

      {installed.length > 0 && (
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
                    onClick={() => setRemoving(product)}
                  >
                    Uninstall
                  </button>
                </li>
              );
            })}
          </ul>
        </SettingsSection>
      )}

      <SettingsSection title="Startup" icon={<Power size={ICON} />}>
        <Toggle
          checked={launchAtLogin}
          onChange={changeLaunchAtLogin}
          label="Launch Tessary on login"
          description="Keeps you signed in across every product from the moment you log in."
        />
      </SettingsSection>

      <SettingsSection title="Notifications" icon={<Bell size={ICON} />}>
        <Toggle
          checked={notifications}
          onChange={(next) => {
            setNotifications(next);
            track(NOTIFICATIONS_KEY, writeNotificationsEnabled(next));
          }}
          label="Update notifications"
          description="Shows a native notification when an update is available for one of your products."
        />
        <NotSaved
          id="notifications"
          setting="update notifications setting"
          reason={notKept[NOTIFICATIONS_KEY]}
        />
      </SettingsSection>

      <SettingsSection title="Accessibility" icon={<Contrast size={ICON} />}>
        <HighContrastToggle />
      </SettingsSection>

      <UpdateDialog
        queue={updating ? [updating] : null}
        versions={offered}
        runningKeys={running}
        onClose={() => setUpdating(null)}
        onUpdated={refreshInstalled}
      />
      <UninstallDialog
        product={removing}
        onClose={() => setRemoving(null)}
        onUninstalled={refreshInstalled}
      />
    </div>
  );
}
