import { BridgeErrorBanner, ToolHeader, ToolScreen } from '../../design';
import { buildSettings } from '../../lib/config';
import { useSession } from '../../lib/session';
import { SignInScreen } from '../sign-in/SignInScreen';

function HomePending({ error }: { error?: string }) {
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
      </ToolScreen>
    </>
  );
}

// The product cards arrive with the home page proper; until then the signed-in view names the
// account it is signed in with.
function HomeSignedIn({ email }: { email: string }) {
  return (
    <ToolScreen>
      <ToolHeader title="Tessary" subtitle={`Signed in as ${email}`} />
    </ToolScreen>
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
      return <HomeSignedIn email={view.session.user.email} />;
  }
}
