import { BridgeErrorBanner, ToolHeader, ToolScreen, ToolSection } from '../../design';
import { buildSettings } from '../../lib/config';
import { PRODUCTS, type ProductKey } from '../../lib/products';
import { useSession } from '../../lib/session';
import { SignInScreen } from '../shared/SignInScreen';
import { HomeSignedIn } from './HomeSignedIn';
import { ProductGrid, type ProductCardState } from './ProductGrid';

function pendingCards(failed: boolean): Record<ProductKey, ProductCardState> {
  const state: ProductCardState = failed
    ? { status: 'ready', installation: 'unknown' }
    : { status: 'loading' };
  return Object.fromEntries(PRODUCTS.map((p) => [p.key, state])) as Record<
    ProductKey,
    ProductCardState
  >;
}

// While the session is being read, or could not be: the cards without states; Open still asks
// the core each time.
export function HomePending({ error }: { error?: string }) {
  return (
    <>
      {error !== undefined && (
        <BridgeErrorBanner
          message={error}
          onRetry={() => window.location.reload()}
          supportAddress={buildSettings.supportEmail}
        />
      )}
      <ToolScreen>
        <ToolHeader
          title="Tessary"
          subtitle={error === undefined ? 'Checking your session…' : 'Session unavailable'}
        />
        <ToolSection title="Your Tessary products">
          <ProductGrid cardStates={pendingCards(error !== undefined)} />
        </ToolSection>
      </ToolScreen>
    </>
  );
}

export function HomePage() {
  const view = useSession();
  switch (view.status) {
    case 'loading':
      return <HomePending />;
    case 'error':
      return <HomePending error={view.message} />;
    case 'signed-out':
      return <SignInScreen />;
    case 'signed-in':
      return <HomeSignedIn session={view.session} />;
  }
}
