import { SignInScreen } from '../shared/SignInScreen';

export function SignInPage() {
  return <SignInScreen />;
}
