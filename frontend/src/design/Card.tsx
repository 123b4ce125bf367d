import type { HTMLAttributes } from 'react';
import styles from './Card.module.css';

type DivProps = HTMLAttributes<HTMLDivElement>;

function join(...names: (string | undefined)[]) {
  return names.filter(Boolean).join(' ');
}

/** A raised surface. Compose with CardHeader, CardTitle, CardDescription and CardContent. */
export function Card({ className, ...rest }: DivProps) {
  return <div className={join(styles.card, className)} {...rest} />;
}

export function CardHeader({ className, ...rest }: DivProps) {
  return <div className={join(styles.header, className)} {...rest} />;
}

export interface CardTitleProps extends HTMLAttributes<HTMLHeadingElement> {
  /** Heading level; default 2. */
  level?: 1 | 2 | 3;
}

export function CardTitle({ level = 2, className, ...rest }: CardTitleProps) {
  const Heading = `h${level}` as const;
  return <Heading className={join(styles.title, className)} {...rest} />;
}

export function CardDescription({ className, ...rest }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={join(styles.description, className)} {...rest} />;
}

export function CardContent({ className, ...rest }: DivProps) {
  return <div className={join(styles.content, className)} {...rest} />;
}
