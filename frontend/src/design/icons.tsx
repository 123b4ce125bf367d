import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement>;

function Icon({ children, ...props }: IconProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={24}
      height={24}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

export function CompassIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <circle cx={12} cy={12} r={9} />
      <path d="m15.5 8.5-2.1 4.9-4.9 2.1 2.1-4.9z" />
    </Icon>
  );
}

// Window glyphs sit on a 10 px grid so their 1 px strokes stay crisp at 1x.
export function MinimizeIcon(props: IconProps) {
  return (
    <Icon viewBox="0 0 10 10" width={10} height={10} strokeWidth={1} {...props}>
      <path d="M0 5.5h10" />
    </Icon>
  );
}

export function MaximizeIcon(props: IconProps) {
  return (
    <Icon viewBox="0 0 10 10" width={10} height={10} strokeWidth={1} {...props}>
      <rect x={0.5} y={0.5} width={9} height={9} rx={1} />
    </Icon>
  );
}

export function CloseIcon(props: IconProps) {
  return (
    <Icon viewBox="0 0 10 10" width={10} height={10} strokeWidth={1} {...props}>
      <path d="m0.5 0.5 9 9M9.5 0.5l-9 9" />
    </Icon>
  );
}
