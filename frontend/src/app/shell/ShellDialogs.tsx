export interface ShellDialogsProps {
  helpOpen: boolean;
  onHelpOpenChange: (open: boolean) => void;
}

// The dialogs the shell keeps above every page besides the palette: the help and feedback
// dialog (opened by the palette's "Help") and the first-run guidance mount here.
export function ShellDialogs(_props: ShellDialogsProps) {
  return null;
}
