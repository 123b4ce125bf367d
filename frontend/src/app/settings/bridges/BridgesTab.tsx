import { FlaskConical, RotateCw, Server, SquareTerminal } from 'lucide-react';
import { useState } from 'react';
import { Button, Modal, ModalFooter, SettingsSection, StatusDot } from '../../../design';
import type { ProductKey } from '../../../lib/products';
import {
  BRIDGE_ROWS,
  DEV_BUILD_DISPLAY,
  restartDescription,
  restartTitle,
  ROW_HEALTH_DISPLAY,
  useBridgeLogViewer,
  useBridgeRestarts,
  useBridgeRowHealth,
  useDevBuilds,
} from '../../../lib/bridges';
import { BridgeLogTail } from './BridgeLogTail';
import styles from './BridgesTab.module.css';

export function BridgesTab() {
  const health = useBridgeRowHealth();
  const devBuilds = useDevBuilds();
  const { restarting, messages, restart } = useBridgeRestarts();
  const log = useBridgeLogViewer();
  const [confirming, setConfirming] = useState<ProductKey | null>(null);

  const confirmRow = BRIDGE_ROWS.find((row) => row.key === confirming);

  const startRestart = (key: ProductKey) => {
    setConfirming(null);
    void restart(key);
  };

  return (
    <div className={styles.tab} data-testid="settings-bridges-tab">
      <SettingsSection title="Bridges" icon={<Server size={16} />}>
        <p className={styles.text}>
          Each product app runs a local Bridge engine. If one stops, that product reads as offline —
          restart it here without opening a terminal. The launcher has no Bridge of its own.
        </p>
        <ul className={styles.rows} data-testid="bridge-rows">
          {BRIDGE_ROWS.map((row) => {
            const state = health[row.key];
            const display = ROW_HEALTH_DISPLAY[state];
            const open = log.openKey === row.key;
            const message = messages[row.key];
            return (
              <li
                key={row.key}
                className={styles.row}
                data-testid={`bridge-row-${row.key}`}
                data-health={state}
              >
                <div className={styles.rowHead}>
                  <StatusDot state={display.dot} pulsing={display.pulsing} />
                  <span className={styles.name}>{row.name}</span>
                  <span className={styles.port}>:{row.bridgePort}</span>
                  <span className={styles.label}>{display.label}</span>
                  <span className={styles.actions}>
                    <Button
                      size="sm"
                      variant="ghost"
                      icon={<SquareTerminal size={14} aria-hidden="true" />}
                      aria-expanded={open}
                      data-testid={`bridge-logs-${row.key}`}
                      onClick={() => log.toggle(row.key)}
                    >
                      Logs
                    </Button>
                    <Button
                      size="sm"
                      icon={<RotateCw size={14} aria-hidden="true" />}
                      disabled={restarting === row.key}
                      data-testid={`bridge-restart-${row.key}`}
                      onClick={() =>
                        state === 'healthy' ? setConfirming(row.key) : startRestart(row.key)
                      }
                    >
                      {restarting === row.key ? 'Restarting…' : 'Restart'}
                    </Button>
                  </span>
                </div>
                {message !== undefined && (
                  <p className={styles.message} data-testid={`bridge-message-${row.key}`}>
                    {message}
                  </p>
                )}
                {open && (
                  <BridgeLogTail
                    lines={log.lines}
                    loading={log.loading}
                    error={log.error}
                    label={`${row.name} Bridge log`}
                  />
                )}
              </li>
            );
          })}
        </ul>
      </SettingsSection>

      {devBuilds.length > 0 && (
        <SettingsSection title="Development builds" icon={<FlaskConical size={16} />}>
          <p className={styles.text}>
            Products that have an app but no public release yet. The launcher reports whether a
            locally built development app is present on this machine. It does not install, update,
            or open them.
          </p>
          <ul className={styles.rows}>
            {devBuilds.map((build) => {
              const display = DEV_BUILD_DISPLAY[build.signal];
              return (
                <li
                  key={build.key}
                  className={styles.row}
                  data-testid={`dev-build-row-${build.key}`}
                  data-signal={build.signal}
                  data-discovered={String(build.discovered)}
                >
                  <div className={styles.rowHead}>
                    <StatusDot state={display.dot} pulsing={display.pulsing} />
                    <span className={styles.name}>{build.name}</span>
                    <span className={styles.port}>:{build.bridgePort}</span>
                    <span className={styles.label}>{display.label}</span>
                  </div>
                </li>
              );
            })}
          </ul>
        </SettingsSection>
      )}

      <Modal
        open={confirmRow !== undefined}
        onOpenChange={(open) => {
          if (!open) setConfirming(null);
        }}
        title={confirmRow ? restartTitle(confirmRow.name) : undefined}
        description={
          confirmRow ? restartDescription(confirmRow.name, confirmRow.bridgePort ?? 0) : undefined
        }
        size="sm"
      >
        <ModalFooter>
          <Button data-testid="restart-cancel" onClick={() => setConfirming(null)}>
            Cancel
          </Button>
          <Button
            variant="primary"
            data-testid="restart-confirm"
            onClick={() => confirmRow && startRestart(confirmRow.key)}
          >
            Restart
          </Button>
        </ModalFooter>
      </Modal>
    </div>
  );
}
