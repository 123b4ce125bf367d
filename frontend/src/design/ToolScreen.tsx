import type { HTMLAttributes, ReactNode } from 'react';
import styles from './ToolScreen.module.css';

function join(...names: (string | undefined)[]) {
  return names.filter(Boolean).join(' ');
}

/** The frame of one page: a padded, centred column. */
export function ToolScreen({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={join(styles.screen, className)} {...rest} />;
}

export interface ToolHeaderProps {
  title: ReactNode;
  subtitle?: ReactNode;
  /** Drawn before the title. */
  icon?: ReactNode;
  /** Beside the title, e.g. a Badge. */
  status?: ReactNode;
  /** At the right, e.g. buttons. */
  actions?: ReactNode;
}

/** The page's heading (level 1) with its subtitle. */
export function ToolHeader({ title, subtitle, icon, status, actions }: ToolHeaderProps) {
  return (
    <div className={styles.header}>
      {icon && <div className={styles.icon}>{icon}</div>}
      <div className={styles.titles}>
        <div className={styles.titleRow}>
          <h1 className={styles.title}>{title}</h1>
          {status}
        </div>
        {subtitle && <p className={styles.subtitle}>{subtitle}</p>}
      </div>
      {actions && <div className={styles.actions}>{actions}</div>}
    </div>
  );
}

export interface ToolSectionProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
  title?: ReactNode;
  description?: ReactNode;
  /** At the right of the section's head. */
  action?: ReactNode;
  children?: ReactNode;
}

/** A card-like section of a page with its own heading (level 2). */
export function ToolSection({
  title,
  description,
  action,
  children,
  className,
  ...rest
}: ToolSectionProps) {
  return (
    <section className={join(styles.section, className)} {...rest}>
      {(title || description || action) && (
        <div className={styles.sectionHead}>
          <div className={styles.titles}>
            {title && <h2 className={styles.sectionTitle}>{title}</h2>}
            {description && <p className={styles.sectionDescription}>{description}</p>}
          </div>
          {action && <div className={styles.actions}>{action}</div>}
        </div>
      )}
      {children}
    </section>
  );
}
