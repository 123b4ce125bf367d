import { Compass } from 'lucide-react';
import { Link } from 'react-router';
import { ButtonLink } from '../../design';
import styles from './NotFoundPage.module.css';

export function NotFoundPage() {
  return (
    <div className={styles.page}>
      <div className={styles.badge}>
        <Compass size={32} aria-hidden="true" />
      </div>
      <p className={styles.code}>404</p>
      <h1 className={styles.heading}>Page not found</h1>
      <p className={styles.text}>This page doesn’t exist or has moved.</p>
      <ButtonLink link={Link} to="/">
        Back to Home
      </ButtonLink>
    </div>
  );
}
