import styles from './SkeletonCard.module.css';

export interface SkeletonCardProps {
  lines?: number;
}

// A pulsing stand-in for a card whose content is on its way.
export function SkeletonCard({ lines = 2 }: SkeletonCardProps) {
  return (
    <div className={styles.card} aria-hidden="true">
      <div className={styles.title} />
      {Array.from({ length: lines }, (_, index) => (
        <div key={index} className={styles.line} />
      ))}
    </div>
  );
}
