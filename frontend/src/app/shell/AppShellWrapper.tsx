import { ShieldCheck } from 'lucide-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import {
  ActivityBar,
  AppShell,
  BrandMark,
  Breadcrumb,
  CommandPalette,
  isApplePlatform,
  PaletteHint,
  StatusBar,
  StatusChip,
  TitleBar,
  WindowControls,
  type PaletteEntry,
} from '../../design';
import { FRONTEND_VERSION } from '../../lib/config';
import { kvStore, readProxyConfig } from '../../lib/kv-store';
import { CoachAnchorProvider, useCoachAnchorRef } from '../../lib/onboarding';
import { countRunningProducts, ProductHealthProvider, useProductHealth } from '../../lib/products';
import {
  applyPersistedHighContrast,
  buildBreadcrumbs,
  buildLauncherCommands,
  EGRESS_CHIPS,
  egressMode,
  hasPlatformGlobals,
  isItemActive,
  readActivityBarExpanded,
  usePaletteShortcut,
  useOnlineStatus,
  useSettingsShortcut,
  windowOperation,
} from '../../lib/shell';
import { resolveRoute } from '../routes';
import { LAUNCHER_ACTIVITY_SECTIONS } from './sections';
import { ShellDialogs } from './ShellDialogs';

function RunningCountChip() {
  const health = useProductHealth();
  return <StatusChip>{countRunningProducts(health)} running</StatusChip>;
}

function EgressModeChip() {
  // Read once: a proxy saved later shows after the next page load.
  const [proxy] = useState(() => readProxyConfig());
  const { online } = useOnlineStatus();
  const chip = EGRESS_CHIPS[egressMode(online, proxy)];
  return (
    <StatusChip
      title={chip.tooltip}
      icon={chip.shield ? <ShieldCheck size={12} aria-hidden="true" /> : undefined}
    >
      {chip.text}
    </StatusChip>
  );
}

// The coach tour's last step points at it.
function PaletteAnchor() {
  return <PaletteHint ref={useCoachAnchorRef('palette')} />;
}

function windowControls() {
  if (!hasPlatformGlobals() || isApplePlatform()) return undefined;
  return (
    <WindowControls
      onMinimize={() => void windowOperation('minimize')}
      onToggleMaximize={() => void windowOperation('toggleMaximize')}
      onClose={() => void windowOperation('close')}
    />
  );
}

// The launcher's frame around every page, mounted once per page load and kept across navigation.
export function AppShellWrapper({ children }: { children?: ReactNode }) {
  const location = useLocation();
  const navigate = useNavigate();
  const route = resolveRoute(location.pathname).path;
  const [expanded] = useState(() => readActivityBarExpanded());
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);

  useEffect(() => {
    void kvStore.hydrate();
    applyPersistedHighContrast();
  }, []);
  usePaletteShortcut(() => setPaletteOpen((open) => !open));
  useSettingsShortcut(() => navigate('/settings'));

  const entries = useMemo<PaletteEntry[]>(
    () =>
      buildLauncherCommands({ navigate, openHelp: () => setHelpOpen(true) }).map((command) => ({
        ...command,
        kind: 'commands',
      })),
    [navigate],
  );
  const activeItem = LAUNCHER_ACTIVITY_SECTIONS.flatMap((section) => section.items).find((item) =>
    isItemActive(route, item.route),
  );

  return (
    <CoachAnchorProvider>
      <ProductHealthProvider>
        <AppShell
          accent="slate"
          titleBar={
            <TitleBar
              icon={<BrandMark link={Link} />}
              breadcrumb={<Breadcrumb link={Link} crumbs={buildBreadcrumbs(route)} />}
              controls={windowControls()}
              onDragStart={() => void windowOperation('startDragging')}
            />
          }
          activityBar={
            <ActivityBar
              sections={LAUNCHER_ACTIVITY_SECTIONS}
              activeItemId={activeItem?.id}
              expanded={expanded}
              onSelect={(item) => navigate(item.route)}
            />
          }
          statusBar={
            <StatusBar
              left={
                <>
                  <RunningCountChip />
                  <EgressModeChip />
                </>
              }
              right={
                <>
                  <PaletteAnchor />
                  <span>Tessary v{FRONTEND_VERSION}</span>
                </>
              }
            />
          }
        >
          {children}
        </AppShell>
        <CommandPalette open={paletteOpen} onOpenChange={setPaletteOpen} entries={entries} />
        <ShellDialogs helpOpen={helpOpen} onHelpOpenChange={setHelpOpen} />
      </ProductHealthProvider>
    </CoachAnchorProvider>
  );
}
