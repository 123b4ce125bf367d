import pageStyles from '../page.module.css';

export function SignInPage() {
  return (
    <div className={pageStyles.page}>
      <h1 className={pageStyles.heading}>Sign in</h1>
    </div>
  );
}
