import { SignInScreen } from './SignInScreen';

export function SignInPage() {
  return <SignInScreen />;
}
