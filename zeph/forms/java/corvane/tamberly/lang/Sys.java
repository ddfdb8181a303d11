package corvane.tamberly.lang;

/** Start-up and end of a program of the forms library (stand-in). */
public final class Sys {
  private Sys() {}

  public static void startUp(String application) {}

  public static void stop(int status) {}
}
