import { Link, type LinkProps } from 'react-router';
import styles from './ButtonLink.module.css';

interface ButtonLinkProps extends LinkProps {
  variant: 'primary';
}

// Navigation that looks like a button: it still is a link for assistive tech and middle-click.
export function ButtonLink({ variant, className, ...props }: ButtonLinkProps) {
  const classes = [styles.button, styles[variant], className].filter(Boolean).join(' ');
  return <Link className={classes} {...props} />;
}
