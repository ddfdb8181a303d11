package corvane.tamberly.fm;

/** A field object of the forms library (stand-in). */
public class DateField extends Field {
  public DateField(FieldContainer container, int fldId) {
    super(container, fldId);
  }
}
